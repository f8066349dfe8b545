#!/usr/bin/python3
"""Makes the hash files of the scale catalogs (see scale_set.py for what
they are and how they are laid out): the evaluation set, the real hash
files, the generated ones for the largest size, and one list of hash files
per size (with shard lists of every size from 100 hours).

    scripts/make-scale-set.py [--data build/scale] [--hours 10,100,1000,3000,10000]
        [--shards 4] [--seed 1] [--mirel PATH] [-j N]

Files already there with the right size are kept, so a second run only
checks them; 10,000 hours is about 200,000 files and 4.6 GB.
"""
import argparse
import os
import sys

import identification_set as ev
import scale_set


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--data", default=os.path.join(ev.ROOT, "build", "scale"))
    p.add_argument("--hours", default="10,100,1000,3000,10000")
    p.add_argument("--shards", default="4", help="shard counts, comma-separated")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--mirel", default=os.path.join(ev.ROOT, "build", "release", "tools", "mirel"))
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    args = p.parse_args()
    if not os.access(args.mirel, os.X_OK):
        sys.exit(f"{args.mirel}: no mirel tool there (build it, or give --mirel)")
    ev.ensure_packages()
    hours = [float(h) for h in args.hours.split(",")]
    shards = [int(s) for s in args.shards.split(",") if s]
    _, _, description = scale_set.prepare(args.mirel, args.data, hours, args.seed, args.jobs, shards)
    for size in description["sizes"]:
        print(f"{size['hours']:g} h: {size['tracks']} tracks, {size['blocks']} blocks, "
              f"{size['lists']['all']}")


if __name__ == "__main__":
    main()
