"""Building one catalog from files fingerprinted on a Dask cluster."""

import os

import mirel

from .files import ERRORS, fingerprint_files

TIMEOUT = 3600  # seconds to wait for one task's fingerprints


def default_track_name(path):
    """The file name without directory and extension, as ``mirel catalog add`` names tracks.

    Examples
    --------
    >>> default_track_name("music/Song One.flac")
    'Song One'
    """
    return os.path.splitext(os.path.basename(os.fspath(path)))[0]


def build_catalog(paths, catalog_path, client, *, names=None, length=None, replace=False,
                  errors="raise", files_per_task=1):
    """Fingerprint files on the workers and add them to one catalog.

    The workers decode and fingerprint (:func:`fingerprint_files`); this
    process is the catalog's only writer and adds the tracks in the order
    of ``paths`` as their fingerprints arrive, each in a transaction of its
    own, so an interrupted build keeps every track added before.

    Parameters
    ----------
    paths : sequence of str or os.PathLike
        Audio files, as the workers see them.
    catalog_path : str or os.PathLike
        The catalog on this machine; created when missing.
    client : distributed.Client
    names : sequence of str, optional
        Track names, one per path (default: the file name without its
        directory and extension).
    length : float, optional
        Fingerprint only the first ``length`` seconds of each file.
    replace : bool, default False
        Replace tracks of the same name instead of refusing them.
    errors : {"raise", "keep"}, default "raise"
        "raise": the first file that cannot be fingerprinted or added stops
        the build with its error (the tracks before it stay added). "keep":
        its record tells the error and the build goes on.

    Returns
    -------
    list of dict
        One per path, in order: ``path``, ``name``, ``id``, ``blocks`` and
        ``duration`` of the track added, and ``error`` (None when added).

    Examples
    --------
    >>> added = mirel.distributed.build_catalog(paths, "music.db", client)  # doctest: +SKIP
    >>> [(a["name"], a["blocks"]) for a in added]                          # doctest: +SKIP
    [('a', 3360), ('b', 960)]
    """
    if errors not in ERRORS:
        raise ValueError(f"errors must be 'raise' or 'keep', not {errors!r}")
    paths = [os.fspath(path) for path in paths]
    names = [default_track_name(p) for p in paths] if names is None else list(names)
    if len(names) != len(paths):
        raise ValueError(f"{len(names)} names for {len(paths)} paths")
    bag = fingerprint_files(paths, client, length=length, errors=errors,
                            files_per_task=files_per_task)
    futures = client.compute(bag.to_delayed())
    results = []
    with mirel.Catalog(catalog_path, "c") as catalog:
        for future in futures:
            for record in future.result(timeout=TIMEOUT):
                results.append(add_record(catalog, record, names[len(results)], replace, errors))
            future.release()
    return results


def add_record(catalog, record, name, replace, errors):
    """Adds one fingerprinted file; its result record."""
    result = {"path": record["path"], "name": name, "id": None, "blocks": None,
              "duration": None, "error": record.get("error")}
    if result["error"] is None:
        try:
            track = catalog.add(name, record["blocks"], source=record["path"],
                                duration=record["duration"], replace=replace)
            result.update(id=track["id"], blocks=track["blocks"], duration=track["duration"])
        except (mirel.MirelError, ValueError) as error:
            if errors == "raise":
                raise
            result["error"] = f"{record['path']}: {error}"
    return result
