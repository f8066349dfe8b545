"""mirel on a Dask cluster: collections larger than one machine.

The work runs on the workers of a ``distributed.Client``: each worker
imports mirel and calls the same library functions as a single process
does, so the results are exactly those of :func:`mirel.fingerprint_file`.

- :func:`fingerprint_files` -- fingerprint many audio files on the workers
- :func:`build_catalog` -- fingerprint them there and add them to one catalog
- :class:`ShardedCatalog` -- a catalog split by track into shards kept open
  on the workers, adding each track to its shard and identifying batches of
  clips in all of them as one catalog would
- :func:`shard_of` -- the shard a track's name belongs in

Examples
--------
>>> from distributed import Client, LocalCluster
>>> import mirel.distributed
>>> with LocalCluster(n_workers=4, host="127.0.0.1") as cluster, \\
...         Client(cluster) as client:                            # doctest: +SKIP
...     prints = mirel.distributed.fingerprint_files(paths, client).compute()
>>> prints[0]["path"], prints[0]["duration"], prints[0]["blocks"].shape  # doctest: +SKIP
('music/a.flac', 10.0, (160,))
"""

from .catalogs import build_catalog
from .files import fingerprint_files
from .shards import ShardedCatalog, shard_of

__all__ = ["ShardedCatalog", "build_catalog", "fingerprint_files", "shard_of"]
