"""Every example in the docstrings runs and prints what it shows."""

import doctest
import re
import shutil

import numpy as np
import pytest

import mirel
from conftest import SAMPLE_DIR, SOURCE_DIR

DOCUMENTED = ["mirel", "fingerprint", "fingerprint_file", "decode_file", "load", "save", "align", "compare",
              "MirelError", "Catalog", "CatalogError"]
CATALOG_METHODS = ["add", "remove", "tracks", "find", "stats", "identify", "find_segments",
                   "find_duplicates"]
DISTRIBUTED = ["mirel.distributed", "files.fingerprint_files", "files.fingerprint_record",
               "catalogs.build_catalog", "catalogs.default_track_name", "shards.ShardedCatalog",
               "shards.ShardedCatalog.identify", "shards.ShardedCatalog.add", "shards.shard_of"]


@pytest.fixture
def example_dir(tmp_path, monkeypatch):
    """The files the examples name, in the working directory."""
    (tmp_path / "data").mkdir()
    shutil.copy(SAMPLE_DIR / "sample.flac", tmp_path / "data")
    (tmp_path / "notes.txt").write_text("no audio here\n" * 20)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def example_globals():
    t = np.arange(8000 * 10) / 8000
    tone = (8000 * np.sin(2 * np.pi * 440 * t * (1 + t))).astype(np.int16)
    blocks = mirel.fingerprint(tone, 8000)
    mirel.save("cut-short.mra1", blocks)
    with open("cut-short.mra1", "r+b") as cut:
        cut.truncate(68 + 8)
    return {"np": np, "mirel": mirel, "tone": tone, "blocks": blocks}


def run_examples(name, target, globs, text=None):
    test = doctest.DocTestParser().get_doctest(text or target.__doc__, globs, name, None, 0)
    assert test.examples, f"{name} shows no example"
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    report = []
    runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)


@pytest.mark.parametrize("name", DOCUMENTED)
def test_examples_of_the_package(name, example_dir):
    target = mirel if name == "mirel" else getattr(mirel, name)
    run_examples(name, target, example_globals())


@pytest.mark.parametrize("name", CATALOG_METHODS)
def test_examples_of_the_catalog_methods(name, example_dir):
    globs = example_globals()
    with mirel.Catalog("music.db") as catalog:
        catalog.add("tune", globs["blocks"])
        run_examples(name, getattr(mirel.Catalog, name), {**globs, "catalog": catalog})


def test_examples_of_the_monitor(example_dir):
    globs = example_globals()
    with mirel.Catalog("music.db") as catalog:
        catalog.add("tune", globs["blocks"])
        run_examples("Monitor", mirel.Monitor, {**globs, "catalog": catalog})


@pytest.mark.parametrize("name", DISTRIBUTED)
def test_examples_of_the_distributed_layer(name, example_dir):
    pytest.importorskip("distributed")
    import mirel.distributed

    target = mirel.distributed
    for part in name.split(".")[2 if name.startswith("mirel.") else 0:]:
        target = getattr(target, part)
    run_examples(name, target, {**example_globals(),
                                **vars(mirel.distributed.files), **vars(mirel.distributed.catalogs),
                                **vars(mirel.distributed.shards)})


def test_examples_of_the_documentation_page(example_dir):
    page = SOURCE_DIR / "docs" / "python.md"
    text = re.sub(r"^```.*$", "", page.read_text(), flags=re.MULTILINE)  # the code fences
    run_examples(page.name, None, example_globals(), text=text)
