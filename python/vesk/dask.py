"""vesk.dask - Vesk files on a Dask cluster: read in parallel, one partition
per segment (or group of segments), and compressed on the workers with the
bytes one machine writes.

    import vesk.dask
    lines = vesk.dask.read_text("logs/*.log.vesk")          # a dask.bag of lines
    frame = vesk.dask.read_csv("data-*.csv.vesk")           # a dask.dataframe
    vesk.dask.compress("big.log", "big.log.vesk")           # = vesk big.log

A segmented file (what `vesk FILE` writes for inputs over 8 MiB, or `vesk -s`)
ends with an index of independent streams, so each partition reads and
decodes only its own segments' bytes. A file without an index (one stream,
or streams joined without one) is one partition, decoded whole.

Lines: a line belongs to the partition in which it starts, so every line of
the file is in exactly one partition, whole, however lines and segments meet:
a partition reads on into the next segments to finish its last line (only as
far as that line's end), and drops the bytes before its first line start,
which finish the last line of the partition before it. The bag's lines are
those of the whole file, each with its delimiter, the last one without when
the file does not end with one. The delimiter is matched on the encoded bytes
(encodings such as UTF-8, ASCII and Latin-1, in which its bytes never occur
inside another character), and must be one a line cannot overlap with itself
("\\n", "\\r\\n", ";").

Compression: compress() cuts the input into the segments `vesk -s` (or
`vesk FILE`, with no options) makes, compresses a range of whole segments on
each worker (tasks a failed worker loses are run again, with the same
bytes: a segment's bytes depend on its data and the options alone), and
writes them in order with the index after them. Tar archives are compressed
on one machine (vesk.open or the program): their segments follow member
boundaries, which only a walk of the whole archive finds.
"""

import io
import operator
import uuid

import vesk
from vesk import _options

__all__ = ["read_text", "read_csv", "compress", "partitions"]

# Bytes of the first segment that read_csv hands pandas to infer the columns.
_CSV_SAMPLE = 256 << 10


# ---- Partitions --------------------------------------------------------------


def partitions(urlpath, *, segments_per_partition=1, storage_options=None):
    """The partitions read_text and read_csv make: (path, segments) pairs in
    order, segments a list of vesk.Segment (or None for a file read whole).
    Reads each file's index alone."""
    fs, paths = _filesystem(urlpath, storage_options)
    per = operator.index(segments_per_partition)
    if per < 1:
        raise ValueError("segments_per_partition must be 1 or more, not %d" % per)
    out = []
    for path in paths:
        with fs.open(path, "rb") as file:
            try:
                listed = vesk.segments(file)
            except vesk.Error as error:
                if getattr(error, "status", None) != vesk.ERROR_NO_INDEX:
                    raise _named(error, path, None)
                listed = None
        if listed is None:
            out.append((path, None))
        else:
            out.extend((path, listed[i: i + per]) for i in range(0, len(listed), per))
    return fs, out


def _filesystem(urlpath, storage_options):
    from fsspec.core import get_fs_token_paths

    fs, _, paths = get_fs_token_paths(urlpath, mode="rb", storage_options=storage_options)
    if not paths:
        raise FileNotFoundError("no file matches %r" % (urlpath,))
    return fs, sorted(paths) if not isinstance(urlpath, (list, tuple)) else paths


def _named(error, path, segments):
    """vesk.Error naming the file and, when known, the segments it read."""
    where = path
    if segments:
        first, last = segments[0], segments[-1]
        if len(segments) == 1:
            where += ": segment at compressed offset %d" % first.compressed_offset
        else:
            where += ": segments at compressed offsets %d to %d" % (first.compressed_offset, last.compressed_offset)
        where += " (restored bytes %d to %d)" % (first.restored_offset, last.restored_offset + last.restored_size)
    named = type(error)("%s: %s" % (where, error))
    named.status = getattr(error, "status", vesk.ERROR_DAMAGED)
    return named


def _decode(fs, path, segments, threads, memlimit):
    """The restored bytes of one partition: its segments (read as one range
    of the file), or the whole file."""
    try:
        with fs.open(path, "rb") as file:
            if segments is None:
                return vesk.decompress(file.read(), threads=threads, memlimit=memlimit)
            base = segments[0].compressed_offset
            end = segments[-1].compressed_offset + segments[-1].compressed_size
            file.seek(base)
            packed = file.read(end - base)
        pieces = []
        with memoryview(packed) as view:
            for segment in segments:
                local = segment._replace(compressed_offset=segment.compressed_offset - base)
                try:
                    pieces.append(vesk.decompress_segment(view, local, threads=threads, memlimit=memlimit))
                except vesk.Error as error:
                    raise _named(error, path, [segment]) from None
        return b"".join(pieces)
    except vesk.Error as error:
        if path in str(error):
            raise
        raise _named(error, path, segments) from None


# ---- Lines across segment boundaries ------------------------------------------
#
# For each partition k of a file, with its restored bytes D[k]:
#   tail[k]  the last m bytes of the file's data up to the end of D[k]
#            (m the delimiter's length), from tail[k-1] and D[k];
#   head[k]  a prefix of the data from the start of D[k] on that holds the
#            first delimiter lying wholly in it, or all that data when none
#            does: D[k] up to its first delimiter, else D[k] + head[k+1];
#   lines[k] from tail[k-1] + D[k] + head[k+1]: the lines that start in D[k].
# The tail and head tasks are small (a few bytes; a head is long only where
# a line is), so a partition moves little but its own lines.


def _tail(previous, data, width):
    return (previous + data)[-width:]


def _head(data, following, delimiter):
    found = data.find(delimiter)
    if found >= 0:
        return data[: found + len(delimiter)]
    return data + following


def _owned(previous_tail, data, following, delimiter, first):
    """The bytes of the lines that start in data: from the first line start
    in it (its first byte when first, else just after a delimiter that ends
    at or after its start) to the end of the line that holds its last byte."""
    if not data:
        return b""
    width = len(delimiter)
    window = previous_tail + data + following
    start_of_data = len(previous_tail)
    end_of_data = start_of_data + len(data)
    if first:
        start = 0
    else:
        found = window.find(delimiter, max(0, start_of_data - width))
        if found < 0:
            return b""
        start = found + width
    if start >= end_of_data:
        return b""
    if window[max(0, end_of_data - width): end_of_data] == delimiter and end_of_data >= width:
        end = end_of_data
    else:
        found = window.find(delimiter, max(start, end_of_data - width + 1))
        end = len(window) if found < 0 else found + width
    return window[start:end]


def _split(region, delimiter):
    """region's lines, each with its delimiter (the last without one when
    region does not end with it)."""
    lines = region.split(delimiter)
    out = [line + delimiter for line in lines[:-1]]
    if lines[-1]:
        out.append(lines[-1])
    return out


def _text_lines(region, delimiter, encoding, errors, path):
    lines = [line.decode(encoding, errors) for line in _split(region, delimiter)]
    if path is not None:
        return [(line, path) for line in lines]
    return lines


def _check_delimiter(delimiter):
    if not delimiter:
        raise ValueError("the line delimiter must not be empty")
    for overlap in range(1, len(delimiter)):
        if delimiter[:overlap] == delimiter[-overlap:]:
            raise ValueError("a line delimiter that can overlap with itself (%r) is not supported" % delimiter)


def _regions(fs, parts, delimiter, threads, memlimit):
    """One delayed object per partition: the bytes of the lines starting in
    it, in partition order."""
    from dask import delayed

    decode = delayed(_decode, pure=True)
    tail_of = delayed(_tail, pure=True)
    head_of = delayed(_head, pure=True)
    owned = delayed(_owned, pure=True)
    width = len(delimiter)
    regions = []
    by_file = []
    for path, segments in parts:
        if by_file and by_file[-1][0] == path:
            by_file[-1][1].append(segments)
        else:
            by_file.append((path, [segments]))
    for path, groups in by_file:
        data = [decode(fs, path, segments, threads, memlimit) for segments in groups]
        tails = []
        previous = b""
        for piece in data:
            previous = tail_of(previous, piece, width)
            tails.append(previous)
        heads = [None] * len(data)
        following = b""
        for k in range(len(data) - 1, -1, -1):
            heads[k] = following
            following = head_of(data[k], following, delimiter)
        for k, piece in enumerate(data):
            regions.append((path, owned(tails[k - 1] if k else b"", piece, heads[k], delimiter, k == 0)))
    return regions


# ---- Reading --------------------------------------------------------------------


def read_text(urlpath, *, segments_per_partition=1, encoding="utf-8", errors="strict", linedelimiter="\n",
              include_path=False, storage_options=None, threads=1, memlimit=None):
    """A dask.bag of the lines of Vesk files, a partition per segment (or per
    segments_per_partition segments) of each, each worker reading only its
    segments' bytes (and the few that finish its last line). urlpath: a path
    or glob, a list of them, or fsspec URLs (with storage_options). Lines
    keep their delimiter, as dask.bag.read_text gives them; with
    include_path, (line, path) pairs. threads and memlimit: what each task's
    decoder may use (1 thread: a worker runs tasks side by side)."""
    import dask.bag

    delimiter = linedelimiter.encode(encoding)
    _check_delimiter(delimiter)
    fs, parts = partitions(urlpath, segments_per_partition=segments_per_partition, storage_options=storage_options)
    from dask import delayed

    lines = delayed(_text_lines, pure=True)
    return dask.bag.from_delayed(
        [lines(region, delimiter, encoding, errors, path if include_path else None)
         for path, region in _regions(fs, parts, delimiter, threads, memlimit)])


def _csv_frame(region, header, kwargs, meta):
    import pandas

    if not region:
        return meta
    return pandas.read_csv(io.BytesIO(header + region if header else region), **kwargs)


def _first_line(region):
    found = region.find(b"\n")
    return region if found < 0 else region[: found + 1]


def _without_first_line(region):
    found = region.find(b"\n")
    return b"" if found < 0 else region[found + 1:]


def _sample(fs, path, segments, threads, memlimit):
    with fs.open(path, "rb") as file:
        if segments is None:
            data = vesk.decompress(file.read(), threads=threads, memlimit=memlimit)
        else:
            data = vesk.decompress_segment(file, segments[0], threads=threads, memlimit=memlimit)
    if len(data) > _CSV_SAMPLE:
        cut = data.rfind(b"\n", 0, _CSV_SAMPLE)
        data = data[: cut + 1] if cut >= 0 else data
    return data


def read_csv(urlpath, *, segments_per_partition=1, storage_options=None, threads=1, memlimit=None, **kwargs):
    """A dask.dataframe of CSV files compressed with Vesk, a partition per
    segment (or segments_per_partition segments) of each, split at line
    starts as read_text splits (so quoted fields holding a newline are not
    supported, as with dask.dataframe.read_csv's blocks). kwargs go to
    pandas.read_csv for every partition; with a header row (the default),
    each file's first line is handed to the partitions after its first.
    The columns' types are inferred from the start of the first file."""
    import pandas
    import dask.dataframe
    from dask import delayed

    header_row = kwargs.get("header", "infer")
    if header_row not in ("infer", 0, None):
        raise ValueError("read_csv takes a header row on the first line (header=0) or none (header=None)")
    has_header = header_row == 0 or (header_row == "infer" and "names" not in kwargs)
    fs, parts = partitions(urlpath, segments_per_partition=segments_per_partition, storage_options=storage_options)
    sample = _sample(fs, parts[0][0], parts[0][1], threads, memlimit)
    meta = pandas.read_csv(io.BytesIO(sample), **kwargs).iloc[:0]
    frame = delayed(_csv_frame, pure=True)
    first_line = delayed(_first_line, pure=True)
    rest = delayed(_without_first_line, pure=True)
    frames = []
    header = None
    previous_path = None
    for path, region in _regions(fs, parts, b"\n", threads, memlimit):
        if path != previous_path:
            previous_path = path
            if has_header:
                header = first_line(region)
                region = rest(region)
        frames.append(frame(region, header, kwargs, meta))
    return dask.dataframe.from_delayed(frames, meta=meta, verify_meta=False)


# ---- Compression ----------------------------------------------------------------


def _compress_range(fs, path, first, count, segment_size, options):
    """The compressed segments first .. first + count - 1 of the input."""
    hook = options.get("task_hook")
    if hook is not None:
        hook(first)
    with fs.open(path, "rb") as file:
        file.seek(first * segment_size)
        data = file.read(count * segment_size)
    out = []
    with memoryview(data) as view:
        for i in range(count):
            piece = view[i * segment_size: (i + 1) * segment_size]
            out.append((vesk.compress_segment(piece, first + i, segment_size=segment_size, level=options["level"],
                                              mode=options["mode"], block_size=options["block_size"],
                                              checksum=options["checksum"], threads=options["threads"]),
                        len(piece)))
    return out


def compress(path, out_path, *, level=None, mode=None, block_size=None, checksum=True, segment_size=None,
             segments_per_task=1, overwrite=False, storage_options=None, client=None, threads=1, _task_hook=None):
    """Compresses the file at path into out_path on the workers of a Dask
    cluster: byte for byte the file `vesk -c` writes on one machine for the
    same options (with none: level 6, CRC-32C, segments of 8 MiB, as
    `vesk FILE`), at any number of workers. The options are those of
    vesk.compress(); segment_size replaces the segment size that follows
    from the block size (that of the block, at least 8 MiB), as `vesk -s`
    and compress(segments=N) take it. Each task compresses
    segments_per_task whole segments, and the results are written in order,
    then the index. The client: the one given, else the current
    distributed client, else Dask's default scheduler. out_path is written
    under a temporary name beside it and renamed when complete, so a failed
    run leaves no output; an existing out_path is refused unless overwrite.
    Returns the compressed size."""
    import dask
    from fsspec.core import url_to_fs

    settings = _options.compression_settings(level, mode, block_size, checksum, False,
                                             True if segment_size is None else segment_size)
    segment_size = settings.segment_size
    per = operator.index(segments_per_task)
    if per < 1:
        raise ValueError("segments_per_task must be 1 or more, not %d" % per)
    fs, source = url_to_fs(path, **(storage_options or {}))
    out_fs, target = url_to_fs(out_path, **(storage_options or {}))
    if out_fs.exists(target) and not overwrite:
        raise FileExistsError("%s already exists (overwrite=True replaces it)" % out_path)
    size = fs.size(source)
    count = max(1, -(-size // segment_size))
    options = {"level": level, "mode": mode, "block_size": block_size, "checksum": checksum, "threads": threads,
               "task_hook": _task_hook}
    compress_range = dask.delayed(_compress_range, pure=True)
    tasks = [compress_range(fs, source, first, min(per, count - first), segment_size, options)
             for first in range(0, count, per)]

    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            client = None

    temporary = "%s.%s.partial" % (target, uuid.uuid4().hex[:12])
    entries = []
    written = 0
    try:
        with out_fs.open(temporary, "wb") as out:
            for results in _in_order(tasks, client):
                for packed, restored_size in results:
                    out.write(packed)
                    entries.append(vesk.Segment(written, len(packed), 0, restored_size))
                    written += len(packed)
            index = vesk.segment_index(entries)
            out.write(index)
            written += len(index)
        if out_fs.exists(target) and not overwrite:
            raise FileExistsError("%s appeared while it was being written" % out_path)
        out_fs.mv(temporary, target)
    except BaseException:
        try:
            out_fs.rm(temporary)
        except (OSError, FileNotFoundError):
            pass
        raise
    return written


def _in_order(tasks, client):
    """The tasks' results in order, keeping only those not yet written: on a
    distributed client as futures (a lost task is run again), else computed
    a few at a time by Dask's default scheduler."""
    import dask

    if client is not None:
        futures = client.compute(tasks)
        try:
            for i, future in enumerate(futures):
                result = future.result()
                futures[i] = None
                future.release()
                yield result
        finally:
            for future in futures:
                if future is not None:
                    future.cancel()
        return
    import os

    batch = max(1, os.cpu_count() or 1)
    for i in range(0, len(tasks), batch):
        for result in dask.compute(*tasks[i: i + batch]):
            yield result
