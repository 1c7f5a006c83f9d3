"""Concurrent use from Python threads: the GIL is released while the library
works, threads using their own objects get the bytes of a serial run, and
one object shared by threads is used by one at a time."""
import io
import os
import sys
import threading

import vesk
from conftest import SAMPLES, text

INPUTS = [text(200000 + 5000 * i, 100 + i) for i in range(8)]
MODES = ["default", "a", "r", "ar", "m", "default", "m", "r"]


def run_side_by_side(work, count):
    """Runs work(i) on `count` threads started together; returns the results."""
    results = [None] * count
    errors = []
    barrier = threading.Barrier(count)

    def body(i):
        try:
            barrier.wait()
            results[i] = work(i)
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results


def test_threads_get_the_serial_bytes():
    expected = [vesk.compress(data, mode=mode, block_size=65536) for data, mode in zip(INPUTS, MODES)]

    def work(i):
        packed = vesk.compress(INPUTS[i], mode=MODES[i], block_size=65536, threads=1 + i % 3)
        compressor = vesk.Compressor(len(INPUTS[i]), mode=MODES[i], block_size=65536)
        pieces = compressor.compress(INPUTS[i][:77777]) + compressor.compress(INPUTS[i][77777:]) + compressor.flush()
        decompressor = vesk.Decompressor(threads=1 + i % 2)
        restored = decompressor.decompress(packed[:1000]) + decompressor.decompress(packed[1000:])
        restored += decompressor.flush()
        return packed, pieces, restored, vesk.decompress(packed)

    for i, (packed, pieces, restored, one_shot) in enumerate(run_side_by_side(work, len(INPUTS))):
        assert packed == expected[i] and pieces == expected[i]
        assert restored == INPUTS[i] and one_shot == INPUTS[i]


def test_one_compressor_shared_by_threads():
    # Threads feeding one compressor take turns, each piece going in whole.
    # The pieces are equal and the block holds them all, so every call
    # returns nothing, the order does not matter, and the stream restores to
    # the pieces exactly when no call raced another inside the library.
    threads, calls, piece = 8, 50, text(3000, 300)
    compressor = vesk.Compressor(threads * calls * len(piece), block_size=1 << 23)

    def work(i):
        return [compressor.compress(piece) for _ in range(calls)]

    for outputs in run_side_by_side(work, threads):
        assert outputs == [b""] * calls
    assert vesk.decompress(compressor.flush()) == piece * (threads * calls)


def test_the_gil_is_released_while_compressing():
    # With a switch interval far beyond the test's length, the waiting thread
    # can take the GIL only when the main thread gives it up; it records
    # whether that happened during the call. The call is made longer until it
    # does (a call holding the GIL never lets it).
    seen = []
    interval = sys.getswitchinterval()
    try:
        sys.setswitchinterval(1000.0)
        for repeat in range(6):
            data = text(1 << 20, 200) * (1 << repeat)
            state = ["before"]
            go = threading.Event()
            watcher = threading.Thread(target=lambda: (go.wait(), seen.append(state[0])))
            watcher.start()
            state[0] = "during"
            go.set()
            vesk.compress(data, mode="m", threads=1)
            state[0] = "after"
            watcher.join()
            if seen[-1] == "during":
                break
    finally:
        sys.setswitchinterval(interval)
    assert "during" in seen, seen


def _counts_while(call):
    """How far a counting thread gets while call() runs on this thread: it
    can count only while call() has given up the GIL. The switch interval
    is set far beyond the test's length, so that the GIL changes hands only
    when it is given up: by call(), or by the counter between counts (so
    that this thread gets it back when call() returns)."""
    counter = [0]
    running = threading.Event()
    stop = threading.Event()

    def count():
        running.set()
        while not stop.wait(0.0001):
            counter[0] += 1

    interval = sys.getswitchinterval()
    thread = threading.Thread(target=count)
    try:
        sys.setswitchinterval(1000.0)
        thread.start()
        running.wait()
        before = counter[0]
        call()
        during = counter[0] - before
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        thread.join()
    return during


def test_the_gil_is_released_by_compressor_calls():
    data = text(8 << 20, 201)
    compressor = vesk.Compressor(len(data), mode="m", threads=1, segments=False)
    pieces = []
    assert _counts_while(lambda: pieces.append(compressor.compress(data))) > 0
    assert _counts_while(lambda: pieces.append(compressor.flush())) > 0
    assert vesk.decompress(b"".join(pieces)) == data
    segmented = vesk.Compressor(mode="m", threads=1, block_size=1 << 20, segments=1 << 20)
    pieces = []
    assert _counts_while(lambda: pieces.append(segmented.compress(data))) > 0
    pieces.append(segmented.flush())
    assert vesk.decompress(b"".join(pieces)) == data


def _library_threads_while_reading(packed, threads):
    """The most threads the process had while the library read the file, counted
    in /proc at every read (the reads of a whole-file read happen as its
    segments are taken up)."""
    counts = []

    class Counting(io.RawIOBase):
        def __init__(self):
            self._pos = 0

        def readable(self):
            return True

        def seekable(self):
            return True

        def seek(self, offset, whence=io.SEEK_SET):
            self._pos = {io.SEEK_SET: 0, io.SEEK_CUR: self._pos, io.SEEK_END: len(packed)}[whence] + offset
            return self._pos

        def readinto(self, b):
            counts.append(len(os.listdir("/proc/self/task")))
            piece = packed[self._pos: self._pos + len(b)]
            b[: len(piece)] = piece
            self._pos += len(piece)
            return len(piece)

    with vesk.open(io.BufferedReader(Counting(), 1 << 16), threads=threads) as f:
        restored = f.read()
    return restored, max(counts) - min(counts)


def test_segments_are_decoded_side_by_side():
    # Eight segments of one block each: on four threads the library starts
    # workers for the segments (one stream of one block would take one).
    data = text(4 << 20, 202)
    packed = vesk.compress(data, mode="m", block_size=512 << 10, segments=512 << 10)
    restored, started = _library_threads_while_reading(packed, 4)
    assert restored == data and started >= 2
    restored, started = _library_threads_while_reading(packed, 1)
    assert restored == data and started == 0
    assert vesk.decompress(packed, threads=4) == data
