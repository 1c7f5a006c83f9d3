"""Concurrent use from Python threads: the GIL is released while the library
works, threads using their own objects get the bytes of a serial run, and
one object shared by threads is used by one at a time."""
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
