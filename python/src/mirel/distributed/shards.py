"""A catalog split into shards, each kept open on a worker of a Dask cluster."""

import os
import threading
import uuid

import distributed
import numpy as np

import mirel

TIMEOUT = 600  # seconds one batch, or opening the shards, may take

# On each worker: shard path -> the mirel.Catalog open there, read only.
_open_shards = {}
_open_lock = threading.Lock()


def open_shard(path):
    """The shard's catalog in this process, opened on first use and kept."""
    with _open_lock:
        catalog = _open_shards.get(path)
        if catalog is None or catalog.closed:
            catalog = _open_shards[path] = mirel.Catalog(path, "r")
        return catalog


def close_shards(paths):
    """Closes the shards this process holds open of those paths."""
    with _open_lock:
        for path in paths:
            catalog = _open_shards.pop(path, None)
            if catalog is not None:
                catalog.close()


def this_worker():
    try:
        return distributed.get_worker().address
    except ValueError:
        return None


def shard_stats(path):
    """Task: opens the shard where it runs; that worker's address and the shard's stats."""
    return this_worker(), open_shard(path).stats()


def identify_on_shard(path, queries, top, min_score):
    """Task: the matches of every query in one shard, and where it ran."""
    catalog = open_shard(path)
    return this_worker(), [catalog.identify(query, top, min_score=min_score) for query in queries]


def rank(match):
    """Best first: the higher score, then the match that stands out more, as a catalog ranks."""
    return (-match["score"], -match["evidence"])


def merge(per_shard, top):
    """For each query, the best ``top`` matches over all shards."""
    merged = []
    for matches in zip(*per_shard):
        found = [match for shard in matches for match in shard]
        merged.append(sorted(found, key=rank)[:top])
    return merged


def check_query(query, index):
    if not isinstance(query, np.ndarray):
        raise TypeError(f"query {index} must be a numpy array of uint64 blocks, not "
                        f"{type(query).__name__}")
    if query.dtype.kind != "u" or query.dtype.itemsize != 8:
        raise TypeError(f"query {index} must have dtype uint64, not {query.dtype}")
    if query.ndim != 1:
        raise ValueError(f"query {index} must be one-dimensional, not of shape {query.shape}")


class ShardedCatalog:
    """A catalog split into shards served by the workers of a Dask cluster.

    Each shard is a catalog file of its own (built, for example, with
    :func:`build_catalog` over a part of the tracks) that every worker can
    read. Each is opened once, read only, on one worker and kept open there,
    the shards spread evenly over the workers, so a catalog larger than one
    machine's memory is served by several. :meth:`identify` sends each batch
    of queries to every shard and merges the best matches by score, so the
    answer is the one the whole catalog gives.

    A worker that dies loses nothing: the scheduler runs its shards' work on
    another worker, which opens them there and keeps them from then on. A
    batch either returns every query's matches or raises.

    Parameters
    ----------
    client : distributed.Client
    shard_paths : sequence of str or os.PathLike
        The shards' catalog files, as the workers see them.
    timeout : float, default 600
        Seconds that opening the shards, and later each batch, may take.

    Raises
    ------
    CatalogError
        When a shard cannot be opened (missing, no catalog, damaged).

    Examples
    --------
    >>> shards = mirel.distributed.ShardedCatalog(client, ["a.db", "b.db"])  # doctest: +SKIP
    >>> shards.stats()["tracks"]                                             # doctest: +SKIP
    4000
    >>> shards.identify([clip_blocks])[0][0]["track"]                         # doctest: +SKIP
    'Song One'
    """

    def __init__(self, client, shard_paths, *, timeout=TIMEOUT):
        self.client = client
        self.paths = [os.fspath(path) for path in shard_paths]
        self.timeout = timeout
        if not self.paths:
            raise ValueError("a sharded catalog needs at least one shard")
        if len(set(self.paths)) != len(self.paths):
            raise ValueError("a shard is named twice")
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise ValueError("the cluster has no workers")
        self.homes = [workers[index % len(workers)] for index in range(len(self.paths))]
        opened = self.run_on_shards(shard_stats)
        self.shard_stats = [stats for _, stats in opened]

    def run_on_shards(self, task, *arguments):
        """Runs the task once per shard on its home worker; every result, or
        the first failure. Homes follow the work where a worker died."""
        batch = uuid.uuid4().hex
        futures = [self.client.submit(task, path, *arguments, workers=[home],
                                      allow_other_workers=True, pure=False,
                                      key=f"mirel-{task.__name__}-{index}-{batch}")
                   for index, (path, home) in enumerate(zip(self.paths, self.homes))]
        try:
            distributed.wait(futures, timeout=self.timeout)
            results = self.client.gather(futures)
        finally:
            for future in futures:
                future.release()
        for index, (worker, _) in enumerate(results):
            if worker is not None:
                self.homes[index] = worker
        return results

    def identify(self, queries, top=1, *, min_score=None):
        """Identify a batch of clips: for each, the best matches over all shards.

        Parameters
        ----------
        queries : sequence of numpy.ndarray, or one numpy.ndarray
            The clips' blocks (uint64, one-dimensional).
        top : int, default 1
            The most tracks to report per clip.
        min_score : int, optional
            The score a match must reach (default: the catalog's).

        Returns
        -------
        list of list of dict
            For each query, its matches best first, as
            :meth:`mirel.Catalog.identify` gives them; for one array, its
            list of matches alone.

        Raises
        ------
        distributed.scheduler.KilledWorker
            When a shard's work kept killing the workers that ran it.

        Examples
        --------
        >>> [m[0]["track"] for m in shards.identify([clip_a, clip_b])]  # doctest: +SKIP
        ['Song One', 'Song Two']
        """
        if isinstance(queries, np.ndarray):
            return self.identify([queries], top, min_score=min_score)[0]
        queries = list(queries)
        for index, query in enumerate(queries):
            check_query(query, index)
        if isinstance(top, bool) or not isinstance(top, int) or top < 1:
            raise ValueError(f"top must be a positive int, not {top!r}")
        if not queries:
            return []
        per_shard = [matches for _, matches in
                     self.run_on_shards(identify_on_shard, queries, top, min_score)]
        return merge(per_shard, top)

    def stats(self):
        """The sizes of all shards together, as :meth:`mirel.Catalog.stats` gives them."""
        total = {}
        for stats in self.shard_stats:
            for key, value in stats.items():
                total[key] = total.get(key, 0) + value
        return total

    def close(self):
        """Closes the shards on every worker that holds them open."""
        self.client.run(close_shards, self.paths)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        return f"<mirel.distributed.ShardedCatalog of {len(self.paths)} shards>"
