"""_filesystems.py - Vesk as one of fsspec's compressions: the name "vesk" and the
extension ".vesk", registered when vesk is imported (when fsspec is
installed), so that fsspec.open(..., compression="vesk" or "infer"), and
through it dask.bag.read_text, dask.dataframe.read_csv and to_textfiles,
read and write Vesk files as they do gzip and bz2 files. Only fsspec's public
register_compression is used."""


def _open(infile, mode="rb", **kwargs):
    """fsspec's compression call-back: a VeskFile over the opened file, in
    binary mode (fsspec adds the text layer for "rt" and "wt")."""
    import vesk

    return vesk.open(infile, mode.replace("t", "") or "rb", **kwargs)


def register():
    """Registers the compression; does nothing when fsspec is not installed
    or "vesk" is registered already (by an earlier import)."""
    try:
        from fsspec.compression import compr, register_compression
    except ImportError:
        return False
    if compr.get("vesk") is _open:
        return True
    register_compression("vesk", _open, "vesk", force=True)
    return True
