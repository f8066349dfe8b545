"""A LocalCluster of worker processes on 127.0.0.1 for the tests, and a
worker plugin that kills its worker on cue."""

import contextlib
import logging
import os
import re

import dask
import distributed

TIMEOUT = 120  # seconds any one computation may take in a test


@contextlib.contextmanager
def local_cluster(workers=2, allowed_failures=3):
    """Two single-threaded worker processes (with nannies that restart them)."""
    with dask.config.set({"distributed.scheduler.allowed-failures": allowed_failures,
                          "distributed.comm.timeouts.connect": "30s"}):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                      silence_logs=logging.CRITICAL) as cluster:
            with distributed.Client(cluster, timeout="30s") as client:
                client.wait_for_workers(workers, timeout=60)
                yield cluster, client


def compute(client, collection):
    """The collection's result, or the exception of its first failed task."""
    return client.compute(collection).result(timeout=TIMEOUT)


def task_name_and_index(key):
    """The name of a task key and its trailing number: ('name-token', 3), as
    workers may hold it as text, or 'name-token-3'."""
    text = str(key)
    match = re.fullmatch(r"\(?'?(.+?)'?(?:, |-)(\d+)\)?", text)
    if not match:
        return text, None
    return match.group(1), int(match.group(2))


class KillOnTask(distributed.WorkerPlugin):
    """Ends its worker's process when the worker starts a chosen task of
    the tasks whose keys hold ``name``.

    With ``after_tasks`` the first worker (across the cluster: the marker
    file decides) to start that many such tasks dies, once. With
    ``task_index`` every worker that starts the task of that partition dies,
    with ``always`` every worker that starts any of them.
    """

    def __init__(self, name, marker=None, after_tasks=None, task_index=None, always=False):
        self.name = name
        self.marker = str(marker)
        self.after_tasks = after_tasks
        self.task_index = task_index
        self.always = always
        self.started = 0

    def setup(self, worker):
        self.started = 0

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing" or self.name not in str(key):
            return
        _, index = task_name_and_index(key)
        self.started += 1
        if self.always or (self.task_index is not None and index == self.task_index):
            os._exit(1)
        if self.after_tasks is not None and self.started == self.after_tasks and self.claim():
            os._exit(1)

    def claim(self):
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            return True
        except FileExistsError:
            return False
