#!/usr/bin/env python3
"""Times incscan on the synthetic trees of gen_tree.py against cat of the files it
reads, prints the ratios and the peak memory, and checks each output against the
stored digest. Not a test: run it by hand on a quiet machine.

usage: run.py [--incscan BIN] [--baseline BIN] [--runs N] [--trees DIR]
              [--update-digests] [--tree NAME=DIR ...] [PRESET ...]

PRESET defaults to: small kernel kernel2x. --tree adds a prepared tree of your own (a
directory holding an "args" file for incscan, paths relative to it); its output is
not checked against a digest. --baseline times a second build on the same trees.
Needs python3, cmake, ninja and GNU time (/usr/bin/time, for the peak memory).
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
DIGESTS = os.path.join(HERE, "digests.txt")
ENV = dict(os.environ, INCSCAN_MAXFILES="1000000")
PRESET_NAMES = ("small", "kernel", "kernel2x")   # the trees with stored digests


def build_incscan():
    out = os.path.join(TOP, "build", "bench")
    subprocess.run(["cmake", "-S", TOP, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DWERROR=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", out, "--target", "incscan"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(out, "incscan", "incscan")


def generate(preset, trees):
    """Writes the tree unless the same generator already wrote it there."""
    gen = os.path.join(HERE, "gen_tree.py")
    with open(gen, "rb") as f:
        stamp = hashlib.sha256(f.read()).hexdigest()
    d = os.path.join(trees, preset)
    stamp_file = os.path.join(d, ".generator")
    if os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
        return d
    subprocess.run(["rm", "-rf", d], check=True)
    subprocess.run([sys.executable, gen, preset, d], check=True)
    with open(stamp_file, "w") as f:
        f.write(stamp)
    return d


def run_once(binary, tree):
    """One run with its output kept: the digest, the peak memory and the read set."""
    with open(os.path.join(tree, ".out"), "wb") as out, open(os.path.join(tree, ".err"), "wb") as err:
        # GNU time's own footprint is small; Python's would count in a child it forks.
        rss = os.path.join(tree, ".rss")
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, binary, "@args"],
                                cwd=tree, stdout=out, stderr=err, env=ENV).returncode
    if status != 0:
        sys.exit("%s failed in %s (status %d); see %s/.err" % (binary, tree, status, tree))
    data = open(os.path.join(tree, ".out"), "rb").read()
    files = set()
    for line in data.decode().split("\n"):
        if ": " in line and not line.startswith("#"):
            files.update(line.split(": ", 1)[1].split())
    # The sources: words of the argument file naming files (a quoted -D value's
    # blanks split it into words that name none).
    for word in open(os.path.join(tree, "args")).read().split():
        if word[0] not in "-+" and os.path.isfile(os.path.join(tree, word)):
            files.add(word)
    peak = int(open(rss).read().split()[-1]) * 1024
    return hashlib.sha256(data).hexdigest(), peak, sorted(files)


def timed(cmd, cwd):
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, cwd=cwd, env=ENV, check=True)
    return time.perf_counter() - t


def paired(binaries, tree, files, runs):
    """Median wall times, each started from a shell, the commands taking turns."""
    with open(os.path.join(tree, ".readset"), "w") as f:
        f.write("".join(x + "\n" for x in files))
    cat = "exec cat " + " ".join(files) + " >/dev/null"
    cmds = ["exec %s @args >/dev/null 2>&1" % b for b in binaries] + [cat]
    times = [[] for _ in cmds]
    for c in cmds:                    # warm the page cache and the binaries
        timed(c, tree)
    for i in range(runs):
        order = range(len(cmds)) if i % 2 == 0 else reversed(range(len(cmds)))
        for k in order:
            times[k].append(timed(cmds[k], tree))
    return [statistics.median(t) for t in times]


def load_digests():
    d = {}
    if os.path.exists(DIGESTS):
        for line in open(DIGESTS):
            if line.strip() and not line.startswith("#"):
                name, digest = line.split()
                d[name] = digest
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--incscan")
    ap.add_argument("--baseline")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--trees", default=os.path.join(TOP, "build", "bench-trees"))
    ap.add_argument("--update-digests", action="store_true")
    ap.add_argument("--tree", action="append", default=[])
    ap.add_argument("presets", nargs="*")
    a = ap.parse_args()
    binary = os.path.abspath(a.incscan) if a.incscan else build_incscan()
    binaries = [binary] + ([os.path.abspath(a.baseline)] if a.baseline else [])
    presets = a.presets or ([] if a.tree else list(PRESET_NAMES))
    digests = load_digests()
    jobs = [(p, generate(p, a.trees)) for p in presets]
    jobs += [tuple(t.split("=", 1)) for t in a.tree]

    print("%-10s %7s %9s %9s %9s %7s %9s %9s  %s" % ("tree", "files", "read MB", "cat ms",
          "incscan", "x cat", "peak MB", "bound MB", "output"))
    results = {}
    failed = False
    for name, tree in jobs:
        digest, peak, files = run_once(binary, tree)
        size = sum(os.path.getsize(os.path.join(tree, f)) for f in files)
        if name in PRESET_NAMES:
            if a.update_digests:
                digests[name] = digest
                verdict = "digest stored"
            elif digests.get(name) == digest:
                verdict = "same as stored"
            else:
                verdict = "DIFFERS from stored digest"
                failed = True
        else:
            verdict = "sha256 " + digest[:16]
        t = paired(binaries, tree, files, a.runs)
        results[name] = t[0]
        bound = 4 * size + 8 * 2**20
        print("%-10s %7d %9.1f %9.1f %9.1f %7.2f %9.1f %9.1f  %s" % (name, len(files), size / 2**20,
              t[-1] * 1e3, t[0] * 1e3, t[0] / t[-1], peak / 2**20, bound / 2**20, verdict))
        if a.baseline:
            print("%-10s baseline %.1f ms: %.1f times faster" % ("", t[1] * 1e3, t[1] / t[0]))
    if "kernel" in results and "kernel2x" in results:
        print("kernel2x / kernel time: %.2f" % (results["kernel2x"] / results["kernel"]))
    if a.update_digests:
        with open(DIGESTS, "w") as f:
            f.write("# sha256 of incscan's output on each generated tree (gen_tree.py)\n")
            for k in sorted(digests):
                f.write("%s %s\n" % (k, digests[k]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
