"""_options.py - the Python parameters of vesk turned into what libvesk takes:
flag bits, block sizes, thread counts, segment sizes and memory limits."""

import operator

from vesk._vesk import CHECKSUM, FLAG_RANGE_CODER, FLAG_RLE, FLAGS_MAX_COMPRESSION, TAR

# The program's switch letters and the format flags each sets.
_SWITCHES = {"a": FLAG_RANGE_CODER, "r": FLAG_RLE, "f": FLAG_RLE, "m": FLAGS_MAX_COMPRESSION}


def flags_for(mode, checksum=False, tar=False):
    """The library's option bits for a mode ("default", switch letters such
    as "a", "ar", "m", or an int of FLAG_* bits) with the checksum and
    tar-aware options."""
    if isinstance(mode, bool):
        raise TypeError("mode must be a str of switch letters or an int of flag bits, not bool")
    if isinstance(mode, int):
        if mode < 0 or mode & ~FLAGS_MAX_COMPRESSION:
            raise ValueError("mode %#x has bits other than FLAG_RANGE_CODER, FLAG_RLE and FLAG_MAX" % mode)
        flags = mode
    elif isinstance(mode, str):
        letters = mode.lstrip("-")
        flags = 0
        if letters not in ("", "default"):
            for letter in letters:
                if letter not in _SWITCHES:
                    raise ValueError("unknown mode %r: use 'default' or the letters a, r (or f) and m" % (mode,))
                flags |= _SWITCHES[letter]
    else:
        raise TypeError("mode must be a str of switch letters or an int of flag bits, not %s" % type(mode).__name__)
    if checksum:
        flags |= CHECKSUM
    if tar:
        flags |= TAR
    return flags


def block_size_value(block_size):
    """The maximum block size as the library's 32-bit value (the library
    refuses 0 for non-empty data and effective sizes above 959 MiB)."""
    block_size = operator.index(block_size)
    if not 0 <= block_size <= 0xFFFFFFFF:
        raise ValueError("block_size must be between 1 and 959 MiB, not %d" % block_size)
    return block_size


def threads_value(threads):
    """The library's thread count: None or 0 for every processor."""
    if threads is None:
        return 0
    threads = operator.index(threads)
    if not 0 <= threads <= 0xFFFF:
        raise ValueError("threads must be None, 0 (every processor) or a positive count, not %d" % threads)
    return threads


def segment_size_value(segments):
    """The segment size in bytes, 0 for an unsegmented stream."""
    if segments is None or segments is False:
        return 0
    if segments is True:
        raise ValueError("segments takes a segment size in bytes")
    segments = operator.index(segments)
    if segments <= 0:
        raise ValueError("segments must be a positive size in bytes, not %d" % segments)
    return segments


def memory_limit_value(memlimit):
    """The decoding memory limit in bytes, 0 for none."""
    if memlimit is None:
        return 0
    memlimit = operator.index(memlimit)
    if memlimit <= 0:
        raise ValueError("memlimit must be a positive number of bytes, not %d" % memlimit)
    return memlimit
