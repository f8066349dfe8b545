"""Fingerprinting many audio files on the workers of a Dask cluster."""

import os
import uuid

import dask.bag

import mirel

ERRORS = ("raise", "keep")


def fingerprint_record(path, length=None, errors="raise"):
    """One file's record, as the workers make it.

    Examples
    --------
    >>> record = fingerprint_record("data/sample.flac")
    >>> record["path"], record["duration"], record["blocks"].shape
    ('data/sample.flac', 10.0, (160,))
    >>> fingerprint_record("notes.txt", errors="keep")["error"]
    'notes.txt: not a recognised audio or video file'
    """
    try:
        decoded = mirel.fingerprint_file(path, length, details=True)
    except (mirel.MirelError, OSError) as error:
        if errors == "raise":
            raise
        return {"path": path, "duration": None, "blocks": None, "error": str(error)}
    record = {"path": path, "duration": decoded["duration"], "blocks": decoded["blocks"]}
    if errors == "keep":
        record["error"] = None
    return record


def fingerprint_files(paths, client, *, length=None, errors="raise", files_per_task=1):
    """Fingerprint audio files on the workers of a Dask cluster.

    Each file is decoded and fingerprinted by :func:`mirel.fingerprint_file`
    on a worker; the work starts at once and the results stay on the
    workers until they are computed or used by further Dask operations.
    A worker that dies while it works loses nothing: the scheduler runs its
    files again on the others, and a file that keeps killing workers ends
    the computation with ``distributed.scheduler.KilledWorker`` (naming its
    task, or another one that waited on the same workers). Either every
    record arrives, or an exception does.

    Parameters
    ----------
    paths : sequence of str or os.PathLike
        Audio files, as the workers see them (a shared file system).
    client : distributed.Client
    length : float, optional
        Fingerprint only the first ``length`` seconds of each file.
    errors : {"raise", "keep"}, default "raise"
        "raise": a file that cannot be decoded fails the computation with
        its :class:`mirel.MirelError` (or OSError). "keep": its record holds
        the message in ``error`` (None for the others) and None for
        ``duration`` and ``blocks``.
    files_per_task : int, default 1
        Files fingerprinted by one task.

    Returns
    -------
    dask.bag.Bag
        One dict per file, in the order of ``paths``: ``path`` (str),
        ``duration`` (seconds of decoded audio) and ``blocks`` (numpy
        uint64), and ``error`` with ``errors="keep"``. ``.compute()``
        gives the list; ``.to_dataframe()`` a Dask dataframe where pandas
        is installed.

    Examples
    --------
    >>> bag = mirel.distributed.fingerprint_files(["a.flac", "b.wav"], client)  # doctest: +SKIP
    >>> [(r["path"], r["blocks"].size) for r in bag.compute()]                 # doctest: +SKIP
    [('a.flac', 3360), ('b.wav', 960)]
    """
    if errors not in ERRORS:
        raise ValueError(f"errors must be 'raise' or 'keep', not {errors!r}")
    if isinstance(files_per_task, bool) or not isinstance(files_per_task, int) or files_per_task < 1:
        raise ValueError(f"files_per_task must be a positive int, not {files_per_task!r}")
    if length is not None and not length > 0:
        raise ValueError(f"length must be a positive number of seconds or None, not {length!r}")
    names = [os.fspath(path) for path in paths]
    if not names:
        return dask.bag.from_sequence([], npartitions=1)
    batches = [names[i:i + files_per_task] for i in range(0, len(names), files_per_task)]
    # Keys of their own for every call: the files may have changed since the
    # last one, and a result being released must never answer a new call.
    call = uuid.uuid4().hex
    futures = client.map(fingerprint_batch, batches, length=length, errors=errors,
                         key=[f"fingerprint_record-{call}-{i}" for i in range(len(batches))])
    return dask.bag.from_delayed(futures)


def fingerprint_batch(paths, length=None, errors="raise"):
    """The records of one task's files."""
    return [fingerprint_record(path, length, errors) for path in paths]
