#!/usr/bin/env python3
"""Runs the README's install, pkg-config and Python steps as they are
written, against a build tree, as a user of a fresh clone would after
`make run`.

- What `make run` builds (the target scripts/run.sh compiles) must hold
  every binary `cmake --install` copies, so an install right after it finds
  them all.
- The shell blocks of "Using the installed package" and "The Python
  package" run in order in a temporary directory, with the README's
  prefixes (/some/prefix, /opt/mirel) there too, app.cpp the README's
  library example and ./python a copy of the package's source.
- The program they build must write its hash file, the Python step must
  print the fingerprint's shape.

    check_readme_steps.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

STEP_SECONDS = 900


def section(readme, title):
    start = readme.index("\n## " + title + "\n")
    end = readme.find("\n## ", start + 1)
    return readme[start:end if end >= 0 else len(readme)]


def shell_blocks(text):
    return re.findall(r"^```sh\n(.*?)^```", text, flags=re.MULTILINE | re.DOTALL)


def fail(message):
    print("readme steps: " + message, file=sys.stderr)
    sys.exit(1)


def check_make_run_target(source, build):
    """Every installed binary is made by the target `make run` builds."""
    run_script = (source / "scripts" / "run.sh").read_text()
    target = re.search(r'^mirel_compile "\$MIREL_ROOT/build/release" (\S+)', run_script, re.MULTILINE)
    if not target:
        fail("scripts/run.sh builds no named target")
    target = target.group(1)
    made = set()
    for tool in ("inputs", "query"):
        done = subprocess.run(["ninja", "-C", str(build), "-t", tool, target],
                              capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"ninja -t {tool} {target}: {done.stderr}")
        made |= {Path(line.strip()).name for line in done.stdout.splitlines() if line.strip()}
    return target, made


def main():
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    if not (build / "build.ninja").exists():
        print("readme steps: not a Ninja build; skipped")
        return 0
    readme = (source / "README.md").read_text()
    example = re.search(r"^```cpp\n(.*?)^```", readme, flags=re.MULTILINE | re.DOTALL).group(1)
    steps = shell_blocks(section(readme, "Using the installed package")) + \
        shell_blocks(section(readme, "The Python package"))
    if len(steps) < 3:
        fail(f"expected the install, pkg-config and Python blocks, found {len(steps)}")
    target, made = check_make_run_target(source, build)
    with tempfile.TemporaryDirectory(prefix="mirel-readme-") as work:
        work = Path(work)
        (work / "app.cpp").write_text(example)
        shutil.copytree(source / "python", work / "python",
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        (work / "data").symlink_to(source / "data")
        env = {**os.environ, "MIREL_JOBS": os.environ.get("MIREL_JOBS", "3")}
        env.pop("PKG_CONFIG_PATH", None)
        for step in steps:
            # `make run` is what made the build tree given.
            script = "\n".join(line for line in step.splitlines() if not line.startswith("make run"))
            script = (script.replace("/some/prefix", str(work / "some-prefix"))
                      .replace("/opt/mirel", str(work / "opt-mirel"))
                      .replace("build/release", str(build)))
            done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=STEP_SECONDS)
            if done.returncode != 0:
                fail(f"step failed ({done.returncode}):\n{script}\n{done.stdout}{done.stderr}")
            print(f"readme steps: ran\n{script}\n{done.stdout}")
            if "print(" in script and "(160,)" not in done.stdout:
                fail("the Python step printed " + repr(done.stdout) + ", not (160,)")
        if not (work / "clip.mra1").exists() or (work / "clip.mra1").stat().st_size != 1348:
            fail("./app wrote no 1348-byte clip.mra1")
        manifest = (build / "install_manifest.txt").read_text().split()
        binaries = [Path(path) for path in manifest
                    if re.search(r"\.so(\.\d+)*$", path) or Path(path).parent.name == "bin"]
        missing = sorted({p.resolve().name for p in binaries} - made)
        if missing:
            fail(f"`make run` ({target}) does not build what is installed: {', '.join(missing)}")
    print("readme steps: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
