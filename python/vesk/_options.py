"""_options.py - the Python parameters of vesk turned into what libvesk takes:
levels, flag bits, block sizes, thread counts, segment sizes and memory
limits."""

import collections
import operator

from vesk import _vesk
from vesk._vesk import (CHECKSUM, DEFAULT_SEGMENT_SIZE, FLAG_RANGE_CODER, FLAG_RLE, FLAGS_MAX_COMPRESSION,
                        MAX_SEGMENT_SIZE, TAR)

# The program's levels -1 to -9 come from the library's table
# (vesk_level_settings): the format flags and the largest block of each.
MIN_LEVEL, MAX_LEVEL = 1, 9
DEFAULT_LEVEL = 6

# What a compression call hands the library.
Settings = collections.namedtuple("Settings", "flags block_size segment_size")


def compression_settings(level, mode, block_size, checksum, tar, segments):
    """The library's flags, block size and segment size for the parameters
    of compress(), Compressor and open() for writing, as the program makes
    them from its options: the level gives the flags and the block size
    (level 6 unless given), mode (switch letters or FLAG_* bits) replaces
    the level's flags and block_size its block size; checksum and segments
    are on unless turned off, and segments=True takes the program's segment
    size, that of the block but at least 8 MiB."""
    if level is None:
        level = DEFAULT_LEVEL
    if isinstance(level, bool):
        raise TypeError("level must be an int from 1 to 9, not bool")
    level = operator.index(level)
    if not MIN_LEVEL <= level <= MAX_LEVEL:
        raise ValueError("level must be from 1 (fastest) to 9 (smallest), not %d" % level)
    level_flags, level_block_size = _vesk.level_settings(level)
    flags = flags_for(level_flags if mode is None else mode, checksum, tar)
    block_size = level_block_size if block_size is None else block_size_value(block_size)
    if segments is True:
        segment_size = min(max(block_size, DEFAULT_SEGMENT_SIZE), MAX_SEGMENT_SIZE)
    else:
        segment_size = segment_size_value(segments)
    return Settings(flags, block_size, segment_size)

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
    """The segment size in bytes (True: the library's default, 8 MiB), 0 for
    one stream."""
    if segments is None or segments is False:
        return 0
    if segments is True:
        return DEFAULT_SEGMENT_SIZE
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
