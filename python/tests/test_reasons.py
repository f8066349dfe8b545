"""One word for every failure: each reason given alike by the mirel command's
--json output, the HTTP service's error bodies and the Python package's
exceptions (``.reason``). Each row makes the failure once for every front end
where it can happen."""

import json
import sqlite3
import subprocess
import wave

import pytest

import mirel
from conftest import make_tune
from http_service import Service

TOKEN = "reason-table-token"


def write_wav(path, samples, rate=8000):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The inputs of every failure, by name."""
    work = tmp_path_factory.mktemp("reasons")
    tune = make_tune(12)
    blocks = mirel.fingerprint(tune, 8000)
    paths = {name: work / name for name in (
        "catalog.mcat", "tune.wav", "short.wav", "notes.txt", "tune.mra1", "damaged.mra1",
        "cut.mra1", "junk.mcat", "newer.mcat", "nowhere.mcat", "token")}
    write_wav(paths["tune.wav"], tune)
    write_wav(paths["short.wav"], tune[:200])
    paths["notes.txt"].write_text("a shopping list, not audio\n" * 40)
    mirel.save(paths["tune.mra1"], blocks)
    whole = paths["tune.mra1"].read_bytes()
    paths["damaged.mra1"].write_bytes(whole[:12] + bytes(56) + whole[68:])
    paths["cut.mra1"].write_bytes(whole[:68 + 40])
    paths["junk.mcat"].write_bytes(b"not a database at all" * 100)
    with mirel.Catalog(paths["newer.mcat"], "c") as newer:
        newer.add("tune", blocks)
    with sqlite3.connect(paths["newer.mcat"]) as database:
        database.execute("PRAGMA user_version=99")
    with mirel.Catalog(paths["catalog.mcat"], "c") as catalog:
        catalog.add("tune", blocks)
    paths["token"].write_text(TOKEN + "\n")
    return {name: str(path) for name, path in paths.items()} | {"blocks": blocks}


@pytest.fixture(scope="module")
def service(files, mirel_tool):
    running = Service([mirel_tool, "serve", files["catalog.mcat"], "--listen", "127.0.0.1:0",
                       "--token-file", files["token"]])
    yield running
    running.stop()


def read(path):
    with open(path, "rb") as file:
        return file.read()


AUTHORIZED = {"Authorization": "Bearer " + TOKEN}

# reason: (command line after `mirel`, HTTP request, Python call); None where
# the failure cannot happen in that front end. Names in braces are files.
CASES = {
    "missing": (
        ["catalog", "stats", "--json", "{nowhere.mcat}"],
        None,
        lambda f: mirel.Catalog(f["nowhere.mcat"], "r")),
    "not_a_catalog": (
        ["catalog", "stats", "--json", "{junk.mcat}"],
        None,
        lambda f: mirel.Catalog(f["junk.mcat"], "r")),
    "newer_schema": (
        ["catalog", "list", "--json", "{newer.mcat}"],
        None,
        lambda f: mirel.Catalog(f["newer.mcat"], "r")),
    "corrupt": (
        ["info", "--json", "{damaged.mra1}"],
        ("POST", "/v1/identify", "damaged.mra1", {}),
        lambda f: mirel.load(f["damaged.mra1"])),
    "truncated": (
        ["info", "--json", "{cut.mra1}"],
        ("POST", "/v1/identify", "cut.mra1", {}),
        lambda f: mirel.load(f["cut.mra1"])),
    "not_a_hash_file": (
        ["info", "--json", "{notes.txt}"],
        None,
        lambda f: mirel.load(f["notes.txt"])),
    "not_audio": (
        ["fingerprint", "--json", "{notes.txt}"],
        ("POST", "/v1/identify", "notes.txt", {}),
        lambda f: mirel.fingerprint_file(f["notes.txt"])),
    "too_short": (
        ["fingerprint", "--json", "{short.wav}"],
        ("PUT", "/v1/tracks/short", "short.wav", AUTHORIZED),
        lambda f: mirel.fingerprint_file(f["short.wav"])),
    "name_taken": (
        None,
        ("PUT", "/v1/tracks/tune", "tune.mra1", {**AUTHORIZED, "If-None-Match": "*"}),
        lambda f: mirel.Catalog(f["catalog.mcat"], "w").add("tune", f["blocks"])),
    "no_such_track": (
        None,
        ("GET", "/v1/tracks/nothing", None, {}),
        lambda f: mirel.Catalog(f["catalog.mcat"], "w").remove("nothing")),
    "invalid_argument": (
        ["identify", "--json", "--top", "0", "{catalog.mcat}", "{tune.wav}"],
        ("POST", "/v1/identify?top=0", "tune.wav", {}),
        lambda f: mirel.Catalog(f["catalog.mcat"], "r").identify(f["blocks"], min_score=100)),
    # A device that refuses every write, which no permissions change.
    "io": (
        ["fingerprint", "--json", "-o", "/dev/full", "{tune.wav}"],
        None,
        lambda f: mirel.save("/dev/full", f["blocks"])),
    "unauthorized": (
        None,
        ("DELETE", "/v1/tracks/tune", None, {}),
        None),
    "not_found": (
        None,
        ("GET", "/v1/nothing", None, {}),
        None),
}


def named(files, argument):
    return files[argument[1:-1]] if argument.startswith("{") else argument


def command_reasons(tool, arguments):
    """The reasons the command gives with --json: of its failure, or of each input."""
    done = subprocess.run([tool, *arguments], capture_output=True)
    assert done.returncode >= 2, done
    assert done.stderr.strip(), "the message for people stays on standard error"
    document = json.loads(done.stdout)
    members = document if isinstance(document, list) else [document]
    assert all(member["error"] for member in members), document
    return {member["reason"] for member in members}


@pytest.mark.parametrize("reason", sorted(CASES))
def test_every_front_end_gives_the_same_reason(reason, files, service, mirel_tool):
    command, request, call = CASES[reason]
    if command is not None:
        arguments = [named(files, argument) for argument in command]
        assert command_reasons(mirel_tool, arguments) == {reason}
    if request is not None:
        method, path, body, headers = request
        status, _, answer = service.request(method, path, read(files[body]) if body else None,
                                            headers)
        assert status >= 400 and answer["error"], answer
        assert answer["reason"] == reason, answer
    if call is not None:
        with pytest.raises(Exception) as raised:
            call(files)
        assert getattr(raised.value, "reason", None) == reason, repr(raised.value)


FULL_CHILD = """
import sys
import mirel
blocks = mirel.load(sys.argv[2])
with mirel.Catalog(sys.argv[1], "w") as catalog:
    try:
        catalog.add("another", blocks)
    except Exception as error:
        print(getattr(error, "reason", None))
"""


def test_a_full_disk_is_full_everywhere(files, mirel_tool, tmp_path):
    """A store that finds no room (tests/catalog/faulty_store.h before the
    SQLite store of each process) gives the reason full in every front end."""
    import os
    import shutil
    import sys
    store = os.environ.get("MIREL_FAULTY_STORE")
    if not store or not os.path.exists(store):
        pytest.skip("MIREL_FAULTY_STORE names no built faulty store")
    catalog = tmp_path / "full.mcat"
    shutil.copy(files["catalog.mcat"], catalog)
    preload = ["env", "LD_PRELOAD=" + store,
               "ASAN_OPTIONS=" + os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"]
    reading = preload + ["MIREL_TEST_STORE_FAULT=ReadAllBlocks:1:full"]
    assert command_reasons(reading[0], reading[1:] + [mirel_tool, "identify", "--json", str(catalog),
                                                      files["tune.mra1"]]) == {"full"}
    writing = preload + ["MIREL_TEST_STORE_FAULT=AddTrack:1:full"]
    running = Service(writing + [mirel_tool, "serve", str(catalog), "--listen", "127.0.0.1:0",
                                 "--token-file", files["token"]])
    try:
        status, _, answer = running.request("PUT", "/v1/tracks/another", read(files["tune.mra1"]), AUTHORIZED)
    finally:
        running.stop()
    assert status == 507 and answer["reason"] == "full", answer
    child = subprocess.run(writing + [sys.executable, "-c", FULL_CHILD, str(catalog), files["tune.mra1"]],
                           capture_output=True, text=True, timeout=120)
    assert child.stdout == "full\n", child.stdout + child.stderr
