"""The hash files of the scale catalogs, made once and shared by every
benchmark that needs thousands of hours (the one-machine scale benchmark and
the sharded one).

A catalog of H hours holds the evaluation's catalog tracks (real
fingerprints of free music, about 4.5 hours) and the first generated tracks
that bring it to H hours. A generated track is a real track's blocks XOR-ed
with a mask of its own that has exactly four bits set in each byte: it keeps
the real track's statistics (how often each sub-word occurs, how blocks
follow each other) but flips half of every byte, so it stays at least 0.45
bit error rate from its source at any shift and no clip of real audio
belongs to it. Generated file N comes from the sources (every real hash
file, held-out ones included, in name order) taken in turn, with the mask
drawn from numpy's default generator seeded [seed, N]: the same seed gives
the same bytes on any machine.

Layout under the data directory (see `describe`):

    evaluation/            clips, manifest.json, prints/ (identification_set)
    real/NAME.mra1         the real hash files, replaced only when they change
    synthetic/synthetic-NNNNNN.mra1
    synthetic/sources.sha256   seed and real files the generated ones come from
    lists/catalog-Hh.txt   the hash files of the H-hour catalog, one a line
    lists/catalog-Hh-shard-K-of-S.txt   line i of catalog-Hh.txt goes to shard i % S
    scale.json             sizes, counts, blocks and the list files
"""
import hashlib
import json
import multiprocessing
import os
import shutil

import numpy as np

import identification_set as ev

SECONDS_PER_HOUR = 3600.0
BLOCKS_PER_HOUR = SECONDS_PER_HOUR * ev.BLOCKS_PER_SECOND
FOUR_BIT_BYTES = np.array([b for b in range(256) if bin(b).count("1") == 4], dtype=np.uint8)
HEADER_BYTES = 68


def mask_of(seed, index):
    """The 8 mask bytes of generated track `index`."""
    return np.random.default_rng([seed, index]).choice(FOUR_BIT_BYTES, 8)


def sources_digest(sources, seed):
    digest = hashlib.sha256(str(seed).encode())
    for name, source in sources:
        with open(source, "rb") as f:
            digest.update(name.encode() + b"\0" + f.read())
    return digest.hexdigest()


def keep_real_files(prints, folder):
    """Copies of the real hash files in `folder`, each replaced only when its
    bytes change, so that readers of an older run never see a file vanish:
    {name: path}."""
    os.makedirs(folder, exist_ok=True)
    kept = {}
    for name, path in sorted(prints.items()):
        target = os.path.join(folder, name + ".mra1")
        with open(path, "rb") as f:
            data = f.read()
        if not os.path.exists(target) or open(target, "rb").read() != data:
            with open(target + ".part", "wb") as f:
                f.write(data)
            os.replace(target + ".part", target)
        kept[name] = target
    return kept


_worker_sources = None


def _load_sources(sources):
    global _worker_sources
    _worker_sources = [(open(path, "rb").read(HEADER_BYTES), ev.read_blocks(path)) for _, path in sources]


def _write_range(task):
    """Writes generated files [first, last) that are missing: the count made."""
    folder, seed, first, last = task
    made = 0
    for index in range(first, last):
        header, blocks = _worker_sources[index % len(_worker_sources)]
        path = os.path.join(folder, "synthetic-%06d.mra1" % index)
        try:
            if os.path.getsize(path) == HEADER_BYTES + blocks.size:
                continue
        except OSError:
            pass
        ev.write_hash_file(path + ".part", header, np.bitwise_xor(blocks, mask_of(seed, index)))
        os.replace(path + ".part", path)
        made += 1
    return made


def generate_tracks(folder, sources, count, seed, jobs):
    """`count` generated hash files in `folder` (kept between runs, made
    again when the sources or the seed change), written by `jobs` processes:
    their paths."""
    digest = sources_digest(sources, seed)
    stamp = os.path.join(folder, "sources.sha256")
    if not os.path.exists(stamp) or open(stamp).read() != digest:
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    with open(stamp, "w") as f:
        f.write(digest)
    chunk = 2000
    tasks = [(folder, seed, first, min(count, first + chunk)) for first in range(0, count, chunk)]
    with multiprocessing.Pool(jobs, initializer=_load_sources, initargs=(sources,)) as pool:
        made = sum(pool.imap_unordered(_write_range, tasks))
    if made:
        ev.log(f"generated {made} hash files")
    return [os.path.join(folder, "synthetic-%06d.mra1" % index) for index in range(count)]


def plan_sizes(hours, real_blocks, source_blocks):
    """For each size, the number of generated tracks that brings the catalog
    to at least that many hours, and the catalog's blocks."""
    plans = []
    for h in hours:
        need = h * BLOCKS_PER_HOUR - real_blocks
        count, blocks = 0, 0
        while blocks < need:
            blocks += source_blocks[count % len(source_blocks)]
            count += 1
        plans.append({"hours": h, "generated": count, "blocks": real_blocks + blocks})
    return plans


def write_lists(folder, name, paths, shards):
    """lists/NAME.txt and, for each shard count, its shard lists: their paths."""
    os.makedirs(folder, exist_ok=True)
    written = {"all": os.path.join(folder, name + ".txt")}

    def write(path, lines):
        with open(path + ".part", "w") as f:
            f.write("".join(p + "\n" for p in lines))
        os.replace(path + ".part", path)

    write(written["all"], paths)
    for count in shards:
        for k in range(count):
            path = os.path.join(folder, f"{name}-shard-{k}-of-{count}.txt")
            write(path, paths[k::count])
            written[f"shard-{k}-of-{count}"] = path
    return written


def prepare(mirel, data, hours, seed=1, jobs=None, shards=(4,)):
    """The evaluation set, the real and generated hash files and the lists
    for every size in `hours`: a description (also written to scale.json)."""
    jobs = jobs or ev.default_jobs()
    eval_work = os.path.join(data, "evaluation")
    os.makedirs(eval_work, exist_ok=True)
    manifest = ev.prepare_set(eval_work, seed, jobs=jobs)
    prints = keep_real_files(ev.fingerprint_tracks(mirel, eval_work, manifest, jobs),
                             os.path.join(data, "real"))
    catalog_names = [t["name"] for t in manifest["tracks"] if not t["held_out"]]
    real = [prints[name] for name in catalog_names]
    real_blocks = sum(len(ev.read_blocks(p)) for p in real)
    sources = sorted(prints.items())
    source_blocks = [len(ev.read_blocks(p)) for _, p in sources]
    plans = plan_sizes(hours, real_blocks, source_blocks)
    synthetic = generate_tracks(os.path.join(data, "synthetic"), sources,
                                max(p["generated"] for p in plans), seed, jobs)
    for plan in plans:
        inputs = real + synthetic[:plan["generated"]]
        plan["tracks"] = len(inputs)
        plan["lists"] = write_lists(os.path.join(data, "lists"), f"catalog-{plan['hours']:g}h", inputs,
                                    shards if plan["hours"] >= 100 else ())
    path = os.path.join(data, "scale.json")
    known = {}
    if os.path.exists(path):
        with open(path) as f:
            old = json.load(f)
        if old.get("seed") == seed and old.get("real_blocks") == real_blocks:
            known = {p["hours"]: p for p in old["sizes"]}
    known.update({p["hours"]: p for p in plans})
    description = {"seed": seed, "evaluation": eval_work, "real_tracks": len(real),
                   "real_blocks": real_blocks, "generated_made": len(synthetic),
                   "sizes": [known[h] for h in sorted(known)]}
    with open(path + ".part", "w") as f:
        json.dump(description, f, indent=1)
    os.replace(path + ".part", path)
    return manifest, prints, description
