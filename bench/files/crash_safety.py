#!/usr/bin/env python3
"""Crash safety of write_local_spreadsheet: kills a writing process (SIGKILL) at random moments
while it writes a 25 MiB file again and again, and checks after every kill that the file holds
either its old or its new content, byte for byte.

Each trial starts `bench_files writer`, which replaces the file with the other of two 25 MiB
contents in a loop (read, box answered Yes, backup, temporary file, rename), waits for its first
"writing" line, sleeps a random time up to 1.25 times one write's duration (measured first), and
kills it. --in-place runs the same trials against a writer that truncates and rewrites the file
itself, to show that the kills do land inside writes.

usage: crash_safety.py [--trials N] [--build DIR] [--in-place] [--seed N] [--tmp DIR]
"""

import argparse
import collections
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZE = 26_214_400
NAME = "Buku.xlsx"


class Writer:
    def __init__(self, bench, folder, old, new, in_place, env):
        argv = [bench, "writer", folder, NAME, old, new] + (["--in-place"] if in_place else [])
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)

    def wait_line(self, prefix):
        """The time at which the next line starting with `prefix` arrived."""
        for line in self.proc.stdout:
            if line.startswith(prefix):
                return time.monotonic()
        raise SystemExit(f"the writer stopped: {self.proc.stderr.read()}")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=60)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--in-place", action="store_true")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--tmp", default=tempfile.gettempdir())
    options = parser.parse_args()
    bench = os.path.join(options.build, "bench", "files", "bench_files")
    if not os.access(bench, os.X_OK):
        parser.error(f"{bench} is not an executable; build it first")
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    chance = random.Random(seed)

    work = tempfile.mkdtemp(prefix="vorn-crash-", dir=options.tmp)
    try:
        folder = os.path.join(work, "ws")
        os.makedirs(folder)
        env = dict(os.environ, TMPDIR=work)  # the writer's own scratch folders go with us
        contents = {}
        for label in ("old", "new"):
            contents[label] = os.urandom(SIZE)
            with open(os.path.join(work, label), "wb") as f:
                f.write(contents[label])
        target = os.path.join(folder, NAME)
        with open(target, "wb") as f:
            f.write(contents["old"])

        # One write's duration, from the writer's own lines.
        writer = Writer(bench, folder, os.path.join(work, "old"), os.path.join(work, "new"),
                        options.in_place, env)
        durations = []
        for _ in range(4):
            began = writer.wait_line("writing")
            durations.append(writer.wait_line("wrote") - began)
        writer.kill()
        one_write = statistics.median(durations)

        outcomes = collections.Counter()
        temporaries = 0
        delays = []
        for trial in range(options.trials):
            shutil.rmtree(os.path.join(folder, ".vorn-backups"), ignore_errors=True)
            writer = Writer(bench, folder, os.path.join(work, "old"), os.path.join(work, "new"),
                            options.in_place, env)
            began = writer.wait_line("writing")
            delay = chance.uniform(0, 1.25 * one_write)
            time.sleep(max(0.0, began + delay - time.monotonic()))
            writer.kill()
            delays.append(delay * 1000)
            with open(target, "rb") as f:
                now = f.read()
            outcome = next((label for label, content in contents.items() if now == content),
                           "torn")
            outcomes[outcome] += 1
            if outcome == "torn":
                print(f"trial {trial}: torn after {delay * 1000:.0f} ms: {len(now):,} bytes",
                      file=sys.stderr)
            temporaries += os.path.exists(target + ".vorn-tmp")

        kind = "in-place writer (control)" if options.in_place else "write_local_spreadsheet"
        print(f"crash safety, {kind}: {options.trials} writes of {SIZE:,} bytes killed with "
              f"SIGKILL (seed {seed})")
        print(f"  one write takes {one_write * 1000:.0f} ms; kills {min(delays):.0f} to "
              f"{max(delays):.0f} ms after the write began (median {statistics.median(delays):.0f})")
        print(f"  target afterwards: old content {outcomes['old']}, new content {outcomes['new']}, "
              f"neither {outcomes['torn']}")
        if not options.in_place:
            print(f"  a temporary file was left after {temporaries} of the kills")
        return 1 if outcomes["torn"] and not options.in_place else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
