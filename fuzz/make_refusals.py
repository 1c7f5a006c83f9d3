#!/usr/bin/env python3
"""make_refusals.py - writes the smallest compressed files that reach each
way the decoder has of refusing a file (and a few that just decode), for the
decoder's regression corpus.

    fuzz/make_refusals.py [DIR]     (default tests/data/corpus/decompress)

Files are built field by field with a raw bit packer (flags word without the
range coder), so each one says exactly which check it is meant for; the name
of the file is that check. A few start from a range-coded file made by the
program itself when the seed build is there (fuzz/build/vesk).
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class RawBits:
    """The raw bit packer: bytes filled from their top bit down, fields sent
    least significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.byte = 0
        self.mask = 0x80

    def bit(self, b):
        if b:
            self.byte |= self.mask
        self.mask >>= 1
        if self.mask == 0:
            self.out.append(self.byte)
            self.byte, self.mask = 0, 0x80

    def bits(self, value, count):
        for i in range(count):
            self.bit((value >> i) & 1)

    def bounded(self, value, bound):
        """The doubling-mask code of value in 0..bound."""
        if bound == 0:
            return
        mask, sent = 1, 0
        while True:
            b = 1 if value & mask else 0
            self.bit(b)
            if b:
                sent |= mask
            mask <<= 1
            if (sent | mask) > bound:
                break

    def finish(self):
        while self.mask != 0x80:
            self.bit(0)
        return bytes(self.out)


def header(max_block, length, flags=0, kind=0):
    return (max_block.to_bytes(4, "little") + length.to_bytes(4, "little") +
            flags.to_bytes(4, "little") + bytes([kind]))


def one_symbol_block(w, symbol, count, flags=0, rle=None, tail=None):
    """A coded block whose even part is one repeated symbol (no split codes,
    no pair orders), with an optional run-length section and tail byte.
    rle = (run bit bytes,) writes one tail of those bytes."""
    w.bits(flags, 32)
    if rle is not None:
        w.bit(1)
        w.bits(len(rle), 32)
        for b in rle:
            w.bits(b, 8)
    w.bits(count, 32)
    if count:
        w.bits(symbol, 8)
        w.bounded(count, count)
    if tail is None:
        w.bit(0)
    else:
        w.bit(1)
        w.bits(tail, 8)


def cases():
    A = ord("a")
    files = {}

    # --- the header ----------------------------------------------------------
    files["refused-header-12-bytes"] = header(8, 4)[:12]
    files["refused-header-block-size-0"] = header(0, 4) + bytes(8)
    files["refused-header-block-beyond-959-MiB"] = header(959 * 2**20 + 1, 959 * 2**20 + 1)
    files["refused-header-tar-length-not-whole-records"] = header(8, 1000, 0, 1) + bytes(8)

    # --- a plain file of one block of "aaaa" (primary index 4) ---------------
    def plain(length, primary, build, block=None, flags=0):
        w = RawBits()
        w.bits(primary, 32)
        build(w)
        return header(block or length, length, flags) + w.finish()

    files["decodes-aaaa"] = plain(4, 4, lambda w: one_symbol_block(w, A, 4))
    files["decodes-empty-length-0"] = header(8, 0)
    files["refused-primary-index-0"] = plain(4, 0, lambda w: one_symbol_block(w, A, 4))
    files["refused-primary-index-past-block"] = plain(4, 5, lambda w: one_symbol_block(w, A, 4))
    files["refused-flags-word-differs"] = plain(4, 4, lambda w: one_symbol_block(w, A, 4, flags=2))
    files["refused-block-shorter-than-header"] = plain(6, 6, lambda w: one_symbol_block(w, A, 4))
    # 128 a's: the tail bit is alone in the last byte, so the cut leaves every
    # field readable (as zeros) and only the length of the file tells.
    files["refused-truncated-last-byte"] = plain(128, 128, lambda w: one_symbol_block(w, A, 128))[:-1]

    def odd_length(w):
        w.bits(0, 32)
        w.bits(3, 32)
    files["refused-even-length-odd"] = plain(4, 4, odd_length)

    def long_even(w):
        w.bits(0, 32)
        w.bits(6, 32)
    files["refused-even-length-beyond-block"] = plain(4, 4, long_even)

    def descending(w):
        w.bits(0, 32)
        w.bits(4, 32)
        w.bits(A + 1, 8)
        w.bounded(2, 4)
        w.bits(A, 8)
        w.bounded(2, 2)
    files["refused-symbol-table-not-ascending"] = plain(4, 4, descending)

    def zero_count(w):
        w.bits(0, 32)
        w.bits(4, 32)
        w.bits(A, 8)
        w.bounded(0, 4)
    files["refused-symbol-count-0"] = plain(4, 4, zero_count)

    # The tail byte would be the fifth byte of a block of four.
    files["refused-tail-byte-beyond-block"] = plain(
        4, 4, lambda w: one_symbol_block(w, A, 4, tail=A))

    # --- run-length stage (flags 2) ------------------------------------------
    # "aaa" in the run-length form is a run of three that needs a run bit.
    files["decodes-run-length-aaa-to-aaaa"] = plain(
        4, 4, lambda w: one_symbol_block(w, A, 2, flags=2, rle=b"\x80", tail=A), flags=2)
    files["refused-run-length-more-runs-than-run-bits"] = plain(
        4, 4, lambda w: one_symbol_block(w, A, 2, flags=2, rle=b"", tail=A), flags=2)
    # Run bit 1 of a run of four gives six bytes, beyond a block of five.
    files["refused-run-length-expansion-beyond-block"] = plain(
        5, 5, lambda w: one_symbol_block(w, A, 4, flags=2, rle=b"\x80"), flags=2)

    def tail_too_long(w):
        w.bits(2, 32)
        w.bit(1)
        w.bits(65537, 32)
    files["refused-run-length-tail-longer-than-a-block-needs"] = plain(4, 4, tail_too_long, flags=2)

    def group_in_small_block(w):
        w.bits(2, 32)
        w.bit(0)
    files["refused-run-length-full-group-in-small-block"] = plain(4, 4, group_in_small_block, flags=2)

    # --- tar kind ------------------------------------------------------------
    def tar(length, record_byte):
        w = RawBits()
        one_symbol_block(w, record_byte, 512)
        return header(8 * 2**20, length, 0, 1) + w.finish()

    # A record of '0' bytes is a member of size 0: the archive is that record.
    files["decodes-tar-one-empty-member"] = tar(512, ord("0"))
    # A record of '1' bytes gives a member size (read as octal) far beyond
    # the 512 bytes the archive has left.
    files["refused-tar-member-beyond-archive"] = tar(1024, ord("1"))

    # Header asks for the largest block there is: accepted, then the body is
    # found missing.
    files["refused-block-at-959-MiB-without-body"] = header(959 * 2**20, 959 * 2**20)
    return files


def range_cases(vesk):
    """Files whose body is range coded, made by the program."""
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        src, packed = os.path.join(tmp, "in"), os.path.join(tmp, "in.vesk")
        with open(src, "wb") as f:
            f.write(b"abracadabra " * 20)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        subprocess.run([vesk, "e", "-a", src, packed], check=True, stdout=subprocess.DEVNULL, env=env)
        good = open(packed, "rb").read()
    files["decodes-range-coded"] = good
    # The trailer's last byte counts the stream's bytes; a wrong count is the
    # one sign of a range-coded stream cut or padded at its end.
    files["refused-range-trailer-count-wrong"] = good[:-1] + bytes([good[-1] ^ 1])
    files["refused-range-truncated"] = good[:-4]
    return files


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "corpus", "decompress")
    os.makedirs(out, exist_ok=True)
    files = cases()
    vesk = os.path.join(HERE, "build", "vesk")
    if os.access(vesk, os.X_OK):
        files.update(range_cases(vesk))
    else:
        print("no fuzz/build/vesk: range-coded cases skipped", file=sys.stderr)
    for name, data in sorted(files.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"{len(files)} files in {out}")


if __name__ == "__main__":
    main()
