"""A catalog split by track into shards, each kept open on a worker of a Dask cluster."""

import hashlib
import os
import threading
import time
import types
import uuid

import dask
import distributed
import numpy as np

import mirel

TIMEOUT = 600  # seconds one batch, or opening the shards, may take
POLL = 0.2  # seconds between looks at whether the shards' workers still live
MODES = ("r", "w", "c")

# On each worker: shard path -> the mirel.Catalog open there.
_open_shards = {}
_open_lock = threading.Lock()


def name_bytes(name):
    """A track name as the catalog stores it: str as UTF-8 (surrogates back to their bytes)."""
    if isinstance(name, bytes):
        return name
    if isinstance(name, str):
        return name.encode("utf-8", "surrogateescape")
    raise TypeError(f"a track name must be str or bytes, not {type(name).__name__}")


def shard_of(name, shards):
    """The shard, of ``shards``, that holds the track of that name.

    The choice depends on the name's bytes alone (BLAKE2b of them), so a
    name goes to the same shard from any process, on any machine, in any
    run, and the tracks spread evenly.

    Examples
    --------
    >>> shard_of("Song One", 4), shard_of(b"Song One", 4)
    (0, 0)
    """
    if isinstance(shards, bool) or not isinstance(shards, int) or shards < 1:
        raise ValueError(f"shards must be a positive int, not {shards!r}")
    digest = hashlib.blake2b(name_bytes(name), digest_size=8).digest()
    return int.from_bytes(digest, "little") % shards


def open_shard(path, mode="r"):
    """The shard's catalog in this process, opened on first use and kept;
    one opened read only is opened again for writing when asked to."""
    with _open_lock:
        catalog = _open_shards.get(path)
        if catalog is not None and not catalog.closed and (mode == "r" or catalog.mode != "r"):
            return catalog
        if catalog is not None:
            catalog.close()
        catalog = _open_shards[path] = mirel.Catalog(path, mode)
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


def misplaced_track(catalog, index, count):
    """The first track of the shard whose name belongs in another shard, or None."""
    for track in catalog.tracks():
        if shard_of(track["name"], count) != index:
            return track["name"]
    return None


def open_on_worker(path, mode, index, count):
    """Task: opens the shard where it runs; that worker's address, the
    shard's stats and (for writing) a track that belongs elsewhere."""
    catalog = open_shard(path, mode)
    misplaced = None if mode == "r" else misplaced_track(catalog, index, count)
    return this_worker(), (catalog.stats(), misplaced)


def shard_stats(path, mode):
    """Task: the shard's stats as they are now."""
    return this_worker(), open_shard(path, mode).stats()


def identify_on_shard(path, mode, queries, options):
    """Task: the matches of every query in one shard, and where it ran."""
    catalog = open_shard(path, mode)
    return this_worker(), [catalog.identify(query, **options) for query in queries]


def add_to_shard(path, mode, name, blocks, options):
    """Task: adds the track to the shard; the track as the shard keeps it."""
    return this_worker(), open_shard(path, mode).add(name, blocks, **options)


def remove_from_shard(path, mode, name):
    """Task: removes the track of that name from the shard."""
    open_shard(path, mode).remove(name)
    return this_worker(), None


def set_worker_batching(interval, dask_worker=None):
    """On a worker: how long its stream to the scheduler holds messages."""
    stream = getattr(dask_worker, "batched_stream", None)
    if stream is not None and hasattr(stream, "interval"):
        stream.interval = interval


def set_scheduler_batching(interval, dask_scheduler=None):
    """On the scheduler: how long its streams to workers and clients hold messages."""
    comms = list(getattr(dask_scheduler, "stream_comms", {}).values())
    comms += list(getattr(dask_scheduler, "client_comms", {}).values())
    for comm in comms:
        if hasattr(comm, "interval"):
            comm.interval = interval


def set_batching(client, interval):
    """Lets every connection of the cluster that carries a query's messages hold
    them at most ``interval`` seconds before sending (Dask holds them 2 to 10
    ms to send many at once; a query crosses four such connections)."""
    if interval is None:
        return
    if not interval >= 0:
        raise ValueError(f"batch_interval must be 0 or more seconds, not {interval!r}")
    comm = getattr(client, "scheduler_comm", None)
    if comm is not None and hasattr(comm, "interval"):
        comm.interval = interval
    client.run_on_scheduler(set_scheduler_batching, interval)
    client.run(set_worker_batching, interval)


def rank(match):
    """Best first: the higher score, then the match that stands out more, as a
    catalog ranks; the name orders what the two leave equal."""
    return (-match["score"], -match["evidence"], name_bytes(match["track"]))


SURE_EVIDENCE = 1.0  # a match of at least this evidence is sure (min_evidence's default)


def merge(per_shard, top):
    """For each query, the best ``top`` matches over all shards, one per track.

    Doubtful matches (evidence below 1, asked for with ``min_evidence``) are
    kept only when no shard found a sure one, as a catalog keeps them: a
    shard without the clip's track searches on and meets doubtful ones that
    a catalog holding all the tracks stops before.
    """
    merged = []
    for matches in zip(*per_shard):
        found = [m for shard in matches for m in shard]
        if any(m["evidence"] >= SURE_EVIDENCE for m in found):
            found = [m for m in found if m["evidence"] >= SURE_EVIDENCE]
        best = {}
        for match in found:
            kept = best.get(match["track"])
            if kept is None or rank(match) < rank(kept):
                best[match["track"]] = match
        merged.append(sorted(best.values(), key=rank)[:top])
    return merged


def check_query(query, index):
    if not isinstance(query, np.ndarray):
        raise TypeError(f"query {index} must be a numpy array of uint64 blocks or int16 samples, "
                        f"not {type(query).__name__}")
    blocks = query.dtype.kind == "u" and query.dtype.itemsize == 8
    samples = query.dtype.kind == "i" and query.dtype.itemsize == 2
    if not (blocks or samples):
        raise TypeError(f"query {index} must have dtype uint64 (blocks) or int16 (samples), "
                        f"not {query.dtype}")
    if query.ndim != 1 and not (samples and query.ndim == 2):
        raise ValueError(f"query {index} must be one-dimensional, not of shape {query.shape}")


def check_top(top):
    if isinstance(top, bool) or not isinstance(top, int) or top < 1:
        raise ValueError(f"top must be a positive int, not {top!r}")


def shards_lost(keys, where, allowed):
    """KilledWorker for the first task that lost more than ``allowed`` workers."""
    return distributed.scheduler.KilledWorker(keys[0], types.SimpleNamespace(address=where),
                                              allowed)


class ShardedCatalog:
    """A catalog split by track into shards served by the workers of a Dask cluster.

    Each shard is a catalog file of its own that every worker can read
    (a shared file system), holding the tracks whose names
    :func:`shard_of` assigns to it. Each is opened on one worker, its home,
    and kept open there, the shards spread evenly over the workers, so a
    catalog larger than one machine's memory is served by several, and each
    shard's memory is held once.

    :meth:`identify` sends each batch of queries to every shard and merges
    each query's matches by score, then evidence, the order of one catalog,
    so the answer is the one a single catalog of the same tracks gives.
    :meth:`add` and :meth:`remove` go to the one shard that holds the name
    and are done by the process that answers its queries, so the next
    query sees them.

    Every shard's work runs on its home only. When a home leaves the
    cluster (its process died), the shard moves to the worker holding the
    fewest shards, which opens it from its file there (with every track
    added before), and the work it lost runs again; work that kills more
    workers than ``distributed.scheduler.allowed-failures`` in one call
    raises ``distributed.scheduler.KilledWorker``. A call either returns
    every shard's result or raises.

    Parameters
    ----------
    client : distributed.Client
    shard_paths : sequence of str or os.PathLike
        The shards' catalog files, as the workers see them, in a fixed
        order: a track's shard is its position in it.
    mode : {"r", "w", "c"}, default "r"
        "r": read only, for shards of any layout. "w": existing shards for
        adding and removing; "c": created when missing. Both refuse shards
        holding a track :func:`shard_of` places in another one.
    timeout : float, default 600
        Seconds that opening the shards, and later each call, may take.
    batch_interval : float, optional
        Seconds the cluster's connections (this client's, the scheduler's,
        the workers') may hold a message to send it with others; Dask holds
        them 2 to 10 ms, which is most of a single query's time through the
        cluster. 0.0005 answers single queries about twice as fast, at the
        cost of more, smaller messages: for a cluster that serves queries.
        Workers that join later keep Dask's interval.

    Raises
    ------
    CatalogError
        When a shard cannot be opened (missing, no catalog, damaged).
    ValueError
        For no shards, a shard named twice, a cluster without workers, a
        bad mode, or (for writing) a track in the wrong shard.

    Examples
    --------
    >>> shards = mirel.distributed.ShardedCatalog(client, ["a.db", "b.db"], mode="c")  # doctest: +SKIP
    >>> shards.add("Song One", blocks)["shard"]                                       # doctest: +SKIP
    0
    >>> shards.identify([blocks[40:200]])[0][0]["track"]                               # doctest: +SKIP
    'Song One'
    """

    def __init__(self, client, shard_paths, *, mode="r", timeout=TIMEOUT, batch_interval=None):
        if mode not in MODES:
            raise ValueError(f"mode must be 'r' (read only), 'w' (read and write) or 'c' "
                             f"(create when missing), not {mode!r}")
        self.client = client
        self.paths = [os.fspath(path) for path in shard_paths]
        self.mode = mode
        self.timeout = timeout
        if not self.paths:
            raise ValueError("a sharded catalog needs at least one shard")
        if len(set(self.paths)) != len(self.paths):
            raise ValueError("a shard is named twice")
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise ValueError("the cluster has no workers")
        self.homes = [workers[index % len(workers)] for index in range(len(self.paths))]
        self._homes_lock = threading.Lock()
        set_batching(client, batch_interval)
        count = len(self.paths)
        opened = self.run_on_shards(open_on_worker, range(count), lambda index: (index, count))
        self.shard_stats = [stats for stats, _ in opened]
        for index, (_, misplaced) in enumerate(opened):
            if misplaced is not None:
                raise ValueError(f"{self.paths[index]} holds the track {misplaced!r}, which belongs "
                                 f"in shard {shard_of(misplaced, count)} of {count}: open it read "
                                 "only, or split its tracks by mirel.distributed.shard_of")

    def shard_of(self, name):
        """The index of the shard that holds (or would hold) the track of that name."""
        return shard_of(name, len(self.paths))

    def run_on_shards(self, task, indices, arguments):
        """Runs the task for each shard of ``indices`` on its home worker, with
        ``arguments(index)`` after the path and mode; every result in order,
        or the first failure."""
        indices = list(indices)
        call = uuid.uuid4().hex
        allowed = dask.config.get("distributed.scheduler.allowed-failures")
        deadline = time.monotonic() + self.timeout
        lost = {index: 0 for index in indices}
        futures = dict(zip(indices, self.submit_all(task, indices, call, arguments)))
        try:
            while True:
                pending = [f for f in futures.values() if not f.done()]
                if not pending:
                    break
                if time.monotonic() > deadline:
                    raise TimeoutError(f"the shards did not answer within {self.timeout} s: " +
                                       ", ".join(self.paths[i] for i in futures
                                                 if not futures[i].done()))
                try:
                    with self.client.as_current():
                        distributed.wait(pending, timeout=POLL)
                except TimeoutError:
                    self.move_lost_shards(task, futures, lost, allowed, call, arguments)
            results = self.client.gather([futures[index] for index in indices], direct=True)
        finally:
            for future in futures.values():
                future.release()
        return [result for _, result in results]

    def submit_all(self, task, indices, call, arguments):
        """The futures of the task for every shard of ``indices``, sent to the
        scheduler in one message (one submit a shard would wait out the
        client's batching interval for each after the first)."""
        work = []
        for index in indices:
            with dask.annotate(workers=[self.homes[index]], allow_other_workers=False):
                work.append(dask.delayed(task, pure=False)(
                    self.paths[index], self.mode, *arguments(index),
                    dask_key_name=f"mirel-{task.__name__}-{index}-{call}-0"))
        return self.client.compute(work, optimize_graph=False)

    def submit(self, task, index, call, attempt, arguments):
        return self.client.submit(task, self.paths[index], self.mode, *arguments(index),
                                  workers=[self.homes[index]], allow_other_workers=False,
                                  pure=False, key=f"mirel-{task.__name__}-{index}-{call}-{attempt}")

    def move_lost_shards(self, task, futures, lost, allowed, call, arguments):
        """Moves the shards whose home left the cluster and runs their work again there."""
        living = sorted(self.client.scheduler_info()["workers"])
        with self._homes_lock:
            for index, future in list(futures.items()):
                if future.done() or self.homes[index] in living:
                    continue
                lost[index] += 1
                if lost[index] > allowed:
                    raise shards_lost([future.key], self.homes[index], allowed)
                if not living:
                    continue  # none to move to yet: a nanny may start one
                future.cancel()
                self.homes[index] = min(living, key=lambda w: (self.homes.count(w), w))
                futures[index] = self.submit(task, index, call, lost[index], arguments)

    def identify(self, queries, top=1, *, rate=8000, channels=None, min_score=None,
                 min_evidence=None, max_speed=None):
        """Identify a batch of clips: for each, the best matches over all shards.

        Parameters
        ----------
        queries : sequence of numpy.ndarray, or one numpy.ndarray
            The clips' blocks (uint64, one-dimensional), or their int16
            samples (fingerprinted by each shard at several start phases,
            as :meth:`mirel.Catalog.identify` does).
        top : int, default 1
            The most tracks to report per clip.
        rate, channels, min_score, min_evidence, max_speed
            As :meth:`mirel.Catalog.identify` takes them.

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
        options = {"top": top, "rate": rate, "channels": channels, "min_score": min_score,
                   "min_evidence": min_evidence, "max_speed": max_speed}
        if isinstance(queries, np.ndarray):
            return self.identify([queries], **options)[0]
        queries = list(queries)
        for index, query in enumerate(queries):
            check_query(query, index)
        check_top(top)
        if not queries:
            return []
        per_shard = self.run_on_shards(identify_on_shard, range(len(self.paths)),
                                       lambda index: (queries, options))
        return merge(per_shard, top)

    def add(self, name, blocks, *, source=None, duration=None, replace=False):
        """Add a track to the shard that :func:`shard_of` gives its name.

        Parameters and refusals are those of :meth:`mirel.Catalog.add`.

        Returns
        -------
        dict
            The track as its shard keeps it (the fields of
            :meth:`mirel.Catalog.add`; ``id`` is the shard's own) and
            ``shard``, the shard's index.

        Examples
        --------
        >>> shards.add("Song One", blocks, source="one.flac")["shard"]  # doctest: +SKIP
        2
        """
        self.check_writable()
        index = self.shard_of(name)
        options = {"source": source, "duration": duration, "replace": replace}
        track, = self.run_on_shards(add_to_shard, [index], lambda _: (name, blocks, options))
        return dict(track, shard=index)

    def remove(self, name):
        """Remove the track of that name from its shard (CatalogError 'no such
        track' when there is none)."""
        self.check_writable()
        index = self.shard_of(name)
        self.run_on_shards(remove_from_shard, [index], lambda _: (name,))

    def check_writable(self):
        if self.mode == "r":
            raise ValueError("the sharded catalog is open read only: open it with mode 'w' "
                             "to add or remove tracks")

    def stats(self):
        """The sizes of all shards together, as :meth:`mirel.Catalog.stats` gives
        them, as they are now."""
        total = {}
        for stats in self.run_on_shards(shard_stats, range(len(self.paths)), lambda _: ()):
            for key, value in stats.items():
                total[key] = total.get(key, 0) + value
        return total

    def close(self):
        """Closes the shards on every worker that holds them open (writable
        shards write their index then)."""
        self.client.run(close_shards, self.paths)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        return f"<mirel.distributed.ShardedCatalog of {len(self.paths)} shards, mode '{self.mode}'>"
