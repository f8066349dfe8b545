#!/usr/bin/env python3
"""Measures mirel.js (WebAssembly under node) beside the native baseline
path on the same PCM, in one run.

  scripts/measure-wasm-speed.py [--bench DIR] [--wasm DIR] [--rounds N] [--calls C]

The PCM is the music that scripts/measure-speed.py makes (31 minutes of
8 kHz mono, DIR/speed/music-31min.wav; run that script first). Each of N
rounds (11 by default) runs, alternately:

  native    DIR/bench/pcm_fingerprint with MIREL_SIMD=baseline: CPU time
            (user + system) of the whole process, from wait4
  wasm      node bench/wasm/pcm_fingerprint.mjs with the module of the wasm
            build (build/wasm by default, scripts/test-wasm.sh makes it),
            fingerprinting the same samples C times (6 by default) in one
            process: the CPU time of the first call (which also compiles the
            hot code with node's optimising tier and grows the module's
            memory) and of the fastest later call (the steady speed)

Reported: the medians, and each wasm figure as a ratio to the native
baseline's median. Both sides must give the same blocks (one checksum).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpu_seconds(command, env=None):
    """(CPU seconds of the process, its standard output)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    out = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % command[0])
    return usage.ru_utime + usage.ru_stime, out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--wasm", default=os.path.join(ROOT, "build", "wasm"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--calls", type=int, default=6)
    options = parser.parse_args(argv[1:])

    music = os.path.join(options.bench, "speed", "music-31min.wav")
    native = os.path.join(options.bench, "bench", "pcm_fingerprint")
    module = os.path.join(options.wasm, "wasm", "mirel.js")
    script = os.path.join(ROOT, "bench", "wasm", "pcm_fingerprint.mjs")
    for path in (music, native, module):
        if not os.path.exists(path):
            sys.stderr.write("missing %s (see the usage above)\n" % path)
            return 2

    native_env = dict(os.environ, MIREL_SIMD="baseline")
    native_times, first_calls, warm_calls, checksums = [], [], [], set()
    for _ in range(options.rounds):
        seconds, out = cpu_seconds([native, music], native_env)
        native_times.append(seconds)
        checksums.add(re.search(r"checksum=(\w+)", out).group(1))
        _, out = cpu_seconds(["node", script, module, music, str(options.calls)])
        checksums.add(re.search(r"checksum=(\w+)", out).group(1))
        calls = [float(s) for s in re.search(r"call_cpu_s=([\d.,]+)", out).group(1).split(",")]
        first_calls.append(calls[0])
        warm_calls.append(min(calls[1:]) if len(calls) > 1 else calls[0])

    base = statistics.median(native_times)
    print("nproc %d; %s, %d alternating rounds" % (os.cpu_count(), os.path.basename(music),
                                                  options.rounds))
    print("                                          median CPU s  x native baseline")
    print("  native pcm_fingerprint, baseline (process) %10.4f  %8.2f" % (base, 1.0))
    for name, values in (("mirel.js, first call", first_calls),
                         ("mirel.js, fastest later call", warm_calls)):
        value = statistics.median(values)
        print("  %-42s %10.4f  %8.2f" % (name, value, value / base))
    same = len(checksums) == 1
    print("  (the same blocks on both: %s)" % ("checksum=" + checksums.pop() if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
