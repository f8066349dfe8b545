#!/usr/bin/python3
"""Draws the results of benchmark-catalog-scale.py against the catalog's
hours, log-log: the times (queries found and not found, the one-shot
`mirel identify`, adding) and the memory (resident while answering, the
files on disk), each beside a line that grows exactly with the catalog;
with --before, the main figures of another results file (an earlier build)
in grey.

    scripts/plot-catalog-scale.py [--results build/scale/results/results.json]
        [--before OLD/results.json] [--out docs/catalog-scale.png]
"""
import argparse
import json
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def proportional(axis, hours, first):
    """A dotted line through `first` at the smallest size, growing as the catalog."""
    axis.plot(hours, [first * h / hours[0] for h in hours], ":", color="grey", label="∝ hours")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--results", default=os.path.join(ROOT, "build", "scale", "results", "results.json"))
    p.add_argument("--out", default=os.path.join(ROOT, "docs", "catalog-scale.png"))
    p.add_argument("--before", default=None, help="results of an earlier build, drawn in grey")
    p.add_argument("--before-label", default="before")
    p.add_argument("--title", default=None)
    args = p.parse_args()
    with open(args.results) as f:
        rows = json.load(f)["rows"]
    hours = [r["hours"] for r in rows]
    nproc = rows[-1].get("nproc")

    fig, (times, memory) = plt.subplots(1, 2, figsize=(12, 5))
    series = [
        ("query found, median", [r["found"]["median_ms"] for r in rows], "o-"),
        ("query found, p99", [r["found"]["p99_ms"] for r in rows], "o--"),
        ("query not found, median", [r["not_found"]["median_ms"] for r in rows], "s-"),
        ("query not found, p99", [r["not_found"]["p99_ms"] for r in rows], "s--"),
        ("one-shot mirel identify, median", [r["oneshot"]["median_ms"] for r in rows], "^-"),
        ("open", [1000 * r["open_seconds"] for r in rows], "v-"),
    ]
    if all(r.get("add_seconds") for r in rows):
        series.append(("add, all cores", [1000 * r["add_seconds"] for r in rows], "D-"))
    for label, values, style in series:
        times.plot(hours, values, style, label=label)
    before = None
    if args.before:
        with open(args.before) as f:
            before = json.load(f)["rows"]
        old_hours = [r["hours"] for r in before]
        for label, values, style in [
            ("found, median", [r["found"]["median_ms"] for r in before], "o-"),
            ("not found, median", [r["not_found"]["median_ms"] for r in before], "s-"),
            ("add", [1000 * r["add_seconds"] for r in before], "D-"),
        ]:
            times.plot(old_hours, values, style, color="silver", markersize=4,
                       label=f"{args.before_label}: {label}")
    proportional(times, hours, rows[0]["found"]["median_ms"])
    times.set_title("time (queries: 10 s clips, one thread)")
    times.set_ylabel("ms")

    memory_series = [
        ("resident while answering (VmRSS)", [r["answering_memory_kb"]["VmRSS"] / 1024 for r in rows], "o-"),
        ("peak while answering (VmHWM)", [r["answering_memory_kb"]["VmHWM"] / 1024 for r in rows], "o--"),
        ("catalog + index on disk", [r["catalog_bytes"] / 2**20 for r in rows], "s-"),
        ("raw blocks", [r["raw_bytes"] / 2**20 for r in rows], "s:"),
    ]
    if all(r.get("add_peak_kb") for r in rows):
        memory_series.append(("peak while adding", [r["add_peak_kb"] / 1024 for r in rows], "D-"))
    for label, values, style in memory_series:
        memory.plot(hours, values, style, label=label)
    if before:
        memory.plot(old_hours, [r["answering_memory_kb"]["VmRSS"] / 1024 for r in before], "o-", color="silver",
                    markersize=4, label=f"{args.before_label}: resident while answering")
        memory.plot(old_hours, [r["catalog_bytes"] / 2**20 for r in before], "s-", color="silver",
                    markersize=4, label=f"{args.before_label}: catalog + index")
    memory.set_title("memory and disk")
    memory.set_ylabel("MiB")

    for axis in (times, memory):
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel("catalog hours")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=8)
    fig.suptitle(args.title or f"The catalog from {hours[0]:,g} to {hours[-1]:,g} hours (nproc {nproc})")
    fig.tight_layout()
    fig.savefig(args.out, dpi=100)
    print(args.out)


if __name__ == "__main__":
    main()
