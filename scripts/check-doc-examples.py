#!/usr/bin/env python3
"""Runs the command examples of the documentation and checks what they show.

An example is a fenced block whose lines start with "$ " (a command) and
are followed by the output the command prints. Every such block of
README.md and docs/*.md runs, block after block in the order of its
document, in a fresh copy of data/ in a temporary directory, with the
built tool first on PATH. A command must exit 0, or the status its line
names in a trailing comment ("# exits 1"), and print the lines shown
(standard output, or standard output and error one after the other), where

- a build date ("Dec 31 2026 09:54:17"), a version and build number
  ("mirel 0.0.1 (build 69") and a UTC time ("2026-12-31T10:12:37Z") stand
  for any,
- a hex run that ends in "..." stands for any hex digits after it,
- "/tmp/" is the temporary directory.

The commands of ```sh blocks are illustrations with names of files that
are not there; they are not run, but each must name a command of the
tool and options its --help lists.

HTML comments right before a block say more (docs/cli.md, "Examples"):

    <!-- example: skip REASON -->        the block is not run (big data, root,
                                         network, long runs)
    <!-- example: setup COMMAND -->      a shell command run first, e.g. one that
                                         makes a file the example reads

    python3 scripts/check-doc-examples.py --tool build/release/tools/mirel [FILE.md...]

Exit status 0 when every example ran as shown, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
MARKER = re.compile(r"^<!--\s*example:\s*(skip|setup)\b\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^```")
STATUS = re.compile(r"#\s*exits?\s+(\d+)\b")
COMMAND_SECONDS = 120


class Block:
    def __init__(self, path, line, markers, lines):
        self.path, self.line, self.markers, self.lines = path, line, markers, lines

    def skip_reason(self):
        return next((text or "marked" for kind, text in self.markers if kind == "skip"), None)

    def setups(self):
        return [text for kind, text in self.markers if kind == "setup"]

    def commands(self):
        """(command, expected status, [shown lines]) in order."""
        found = []
        for text in self.lines:
            if text.startswith("$ "):
                command = text[2:]
                status = STATUS.search(command)
                found.append((command, int(status.group(1)) if status else 0, []))
            elif found:
                found[-1][2].append(text)
        return found


def blocks_of(path):
    """The example blocks of a Markdown file, with the markers before each."""
    lines = path.read_text(encoding="utf-8").split("\n")
    blocks, markers, index = [], [], 0
    while index < len(lines):
        text = lines[index]
        marker = MARKER.match(text)
        if marker:
            markers.append((marker.group(1), marker.group(2)))
        elif FENCE.match(text):
            start = index
            index += 1
            body = []
            while index < len(lines) and not FENCE.match(lines[index]):
                body.append(lines[index])
                index += 1
            if any(line.startswith("$ ") for line in body):
                blocks.append(Block(path, start + 1, markers, body))
            markers = []
        elif text.strip():
            markers = []
        index += 1
    return blocks


def illustrated_commands(path):
    """(line number, mirel command line) of the ```sh blocks, which are not
    run: their options are checked against the command's help instead."""
    found, inside = [], False
    for number, text in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        if FENCE.match(text):
            inside = text.strip() == "```sh" and not inside
            continue
        if inside:
            code = text.split(" #")[0]
            for piece in re.split(r"\||&&|;|\$\(", code):
                piece = piece.strip()
                if piece.startswith("mirel "):
                    found.append((number, piece))
    return found


def help_text(tool_dir, words, cache={}):
    if words not in cache:
        done = subprocess.run([os.path.join(tool_dir, "mirel"), *words, "--help"],
                              capture_output=True, text=True)
        cache[words] = done.stdout if done.returncode == 0 else None
    return cache[words]


def check_options(path, tool_dir):
    """Failures of the illustrations: an unknown command or option."""
    failures = []
    for number, command in illustrated_commands(path):
        words = command.split()[1:]
        if not words:
            continue
        subcommand = tuple(words[:2]) if words[0] == "catalog" and len(words) > 1 else (words[0],)
        shown_path = path.relative_to(SOURCE_DIR) if path.is_relative_to(SOURCE_DIR) else path
        text = help_text(tool_dir, subcommand)
        if text is None:
            failures.append(f"{shown_path}:{number}: {command}\n  no command 'mirel {' '.join(subcommand)}'")
            continue
        for word in words:
            option = re.match(r"--[a-z][a-z0-9-]*", word)
            if option and not re.search(re.escape(option.group(0)) + r"(?![a-z0-9-])", text):
                failures.append(f"{shown_path}:{number}: {command}\n  'mirel {' '.join(subcommand)}' "
                                f"has no option {option.group(0)}")
    return failures


def pattern_of(shown, work):
    """The regular expression an output line shown in the docs stands for."""
    text = shown.rstrip().replace("/tmp/", work + "/")
    parts = re.split(r"([A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d"
                     r"|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ|[0-9a-f]{8,}\.\.\."
                     r"|mirel \d+\.\d+\.\d+ \(build \d+)", text)
    out = []
    for index, part in enumerate(parts):
        if index % 2 == 0:
            out.append(re.escape(part))
        elif part.startswith("mirel "):
            out.append(r"mirel \d+\.\d+\.\d+ \(build \d+")
        elif part.endswith("..."):
            out.append(re.escape(part[:-3]) + "[0-9a-f]*")
        elif "T" in part:
            out.append(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
        else:
            out.append(r"[A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d")
    return re.compile("".join(out) + r"\s*")


def matches(shown, printed, work):
    printed = [line for line in printed.rstrip("\n").split("\n")] if printed.strip() else []
    shown = list(shown)
    while shown and not shown[-1].strip():
        shown.pop()
    return len(shown) == len(printed) and all(
        pattern_of(s, work).fullmatch(p) for s, p in zip(shown, printed))


def run(command, cwd, env):
    """The finished command, or None when it ran too long; it runs in a
    session of its own, which is ended whole when it is stopped."""
    with subprocess.Popen(["bash", "-o", "pipefail", "-c", command], cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace", start_new_session=True) as child:
        try:
            stdout, stderr = child.communicate(timeout=COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
            return None
        return subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)


def check_document(path, tool_dir, verbose):
    """Runs the examples of one document; returns the failures' descriptions."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="mirel-doc-") as work:
        data = Path(work) / "data"
        shutil.copytree(SOURCE_DIR / "data", data)
        env = {**os.environ, "PATH": tool_dir + os.pathsep + os.environ.get("PATH", ""),
               "LC_ALL": "C.UTF-8", "TMPDIR": work}
        env.pop("MIREL_CATALOG", None)
        for block in blocks_of(path):
            shown_path = path.relative_to(SOURCE_DIR) if path.is_relative_to(SOURCE_DIR) else path
            where = f"{shown_path}:{block.line}"
            reason = block.skip_reason()
            if reason:
                if verbose:
                    print(f"{where}: skipped ({reason})")
                continue
            for setup in block.setups():
                done = run(setup.replace("/tmp/", work + "/"), data, env)
                if done is None or done.returncode != 0:
                    failures.append(f"{where}: setup failed: {setup}\n"
                                    + (done.stderr if done else "timed out"))
            for command, status, shown in block.commands():
                done = run(command.replace("/tmp/", work + "/"), data, env)
                if done is None:
                    failures.append(f"{where}: $ {command}\n  ran over {COMMAND_SECONDS} s")
                    continue
                # Run once, so a command that changes files is not repeated:
                # what it shows is standard output, or both streams.
                printed_ok = any(matches(shown, printed, work) for printed in (
                    done.stdout, done.stderr + done.stdout, done.stdout + done.stderr))
                if done.returncode != status or not printed_ok:
                    failures.append(
                        f"{where}: $ {command}\n  exit status {done.returncode} (shown: {status})\n"
                        "  shown:\n" + "".join(f"    {line}\n" for line in shown) +
                        "  printed:\n" + "".join(f"    {line}\n" for line in
                                                  (done.stdout + done.stderr).splitlines()))
                elif verbose:
                    print(f"{where}: $ {command}: ok")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True, help="the built mirel command")
    parser.add_argument("--verbose", action="store_true", help="name every example run")
    parser.add_argument("documents", nargs="*", type=Path,
                        help="Markdown files (default: README.md and docs/*.md)")
    arguments = parser.parse_args()
    tool_dir = str(Path(arguments.tool).resolve().parent)
    documents = [path.resolve() for path in arguments.documents] or \
        [SOURCE_DIR / "README.md", *sorted((SOURCE_DIR / "docs").glob("*.md"))]
    failures = []
    for document in documents:
        failures += check_document(document, tool_dir, arguments.verbose)
        failures += check_options(document, tool_dir)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"documentation examples: {len(failures)} not as shown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
