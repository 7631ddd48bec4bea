#!/usr/bin/env python3
"""Times incscan -x on a prepared kernel tree's core, side by side in one run with
gcc -MM -MG (one driver over all sources), clang-scan-deps-14 -format=make (one thread
and --threads), incscan's default mode on the same tree, incscan -x with worker
threads, and incscan -x on the tree doubled (each core directory copied beside itself,
sharing the rest). Prints the medians, the peak memory against the read set, and the
figures of the goals. Not a test: run it by hand on a quiet machine.

usage: exact_bench.py [--incscan BIN] [--runs N] [--threads N] [--skip-slow] TREE

TREE: a kernel tree after "make defconfig && make prepare && make init/main.o", then
"kernel_args.py TREE" and "kernel_args.py --exact TREE" (its args and
core_commands.json). --skip-slow leaves out gcc and clang-scan-deps on one thread.
Needs GNU time (/usr/bin/time) for the peak memory.
"""
import argparse
import os
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ccdb  # noqa: E402
from exact_check import build_incscan  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
ENV = dict(os.environ, INCSCAN_MAXFILES="1000000")
CORE = ["init", "ipc", "kernel", "mm", "block"]
SCANNER = "clang-scan-deps-14"


TWO_WORDS = ("-include", "-imacros", "-isystem", "-iquote", "-idirafter", "-I", "-D", "-U")


def clang_flags(flags):
    """The flags clang takes: the preprocessor's own kept, each other one that clang
    reports (a gcc-only option or warning) left out."""
    keep, i = [], 0
    while i < len(flags):
        f = flags[i]
        if f in TWO_WORDS:
            keep += flags[i:i + 2]
            i += 2
            continue
        i += 1
        if f.startswith(TWO_WORDS) or f in ("-nostdinc", "-Werror"):
            keep.append(f)
            continue
        probe = subprocess.run(["clang-14", "-Werror", "-fsyntax-only", "-x", "c", os.devnull, f],
                               capture_output=True)
        if probe.returncode == 0:
            keep.append(f)
    return keep


def doubled(tree, out):
    """A tree with each core directory twice (DIR and DIR_2, copies), the rest of the
    kernel tree linked in: twice the sources and their local headers."""
    stamp = os.path.join(out, ".made")
    if not os.path.exists(stamp):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        for name in os.listdir(tree):
            if name not in CORE:
                os.symlink(os.path.join(os.path.abspath(tree), name), os.path.join(out, name))
        for d in CORE:
            for copy in (d, d + "_2"):
                subprocess.run(["cp", "-a", os.path.join(tree, d), os.path.join(out, copy)], check=True)
        open(stamp, "w").close()
    return out


def timed(cmd, cwd, runs):
    """(median wall time, median processor time of the command and its children), or
    None when it fails. The processor time suffers less from a busy machine."""
    times, cpu = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        r = subprocess.run(cmd, shell=True, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        if r.returncode not in (0, 1):      # gcc ends with 1 on the configuration's #error
            return None
    return statistics.median(times), statistics.median(cpu)


def peak_and_output(cmd, cwd):
    """(peak resident bytes, standard output, status) of one run under GNU time."""
    rss = os.path.join(cwd, ".exact_bench.rss")
    r = subprocess.run("/usr/bin/time -f %%M -o %s %s" % (rss, cmd), shell=True, cwd=cwd, env=ENV,
                       capture_output=True)
    peak = int(open(rss).read().split()[-1]) * 1024
    os.remove(rss)
    return peak, r.stdout, r.returncode


def read_set(output, sources, cwd):
    """Bytes of the sources and of every file a -x -xsys listing names."""
    files = set(sources)
    for line in output.decode().split("\n"):
        if ": " in line and not line.startswith("#"):
            files.update(line.split(": ", 1)[1].split())
    return sum(os.path.getsize(os.path.join(cwd, f)) for f in files if os.path.isfile(os.path.join(cwd, f))), len(files)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--incscan")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=15)
    ap.add_argument("--skip-slow", action="store_true")
    ap.add_argument("tree")
    a = ap.parse_args()
    binary = os.path.abspath(a.incscan) if a.incscan else build_incscan()
    tree = os.path.abspath(a.tree)
    db = os.path.join(tree, "core_commands.json")
    if not os.path.exists(db) or not os.path.exists(os.path.join(tree, "args")):
        sys.exit("run kernel_args.py %s and kernel_args.py --exact %s first" % (tree, tree))
    ((_, cc, flags, sources),) = ccdb.groups(ccdb.read(db))
    q = shlex.quote
    flagtext = " ".join(q(f) for f in flags)
    srctext = " ".join(sources)
    x = "%s -x -xcc=%s -f- -- %s --" % (q(binary), cc, flagtext)

    probe = subprocess.run("%s %s" % (x, sources[0]), shell=True, cwd=tree, env=ENV, capture_output=True)
    if b"ignoring option -x" in probe.stderr:
        sys.exit("%s has no -x" % binary)
    two = doubled(tree, os.path.join(TOP, "build", "bench-trees", "kernel-core-x2"))
    two_sources = sources + [s.replace("/", "_2/", 1) for s in sources]
    dbs = {}
    cflags = clang_flags(flags)
    for name, where, srcs in (("tree", tree, sources), ("x2", two, two_sources)):
        dbs[name] = os.path.join(where, ".clang_commands.json")
        ccdb.write(dbs[name], [{"directory": where, "arguments": ["clang-14"] + cflags + ["-c", s],
                                "file": s} for s in srcs])

    rows = [  # name, command, directory, runs
        ("incscan -x, 1 thread", "%s %s" % (x, srctext), tree, a.runs),
        ("incscan -x -xj%d" % a.threads, "%s %s" % (x.replace(" -x ", " -x -xj%d " % a.threads, 1), srctext),
         tree, a.runs),
        ("incscan default mode", "%s @args" % q(binary), tree, a.runs),
        ("incscan -x, tree doubled", "%s %s" % (x, " ".join(two_sources)), two, a.runs),
        ("%s -j %d" % (SCANNER, a.threads), "%s -compilation-database %s -format=make -j %d"
         % (SCANNER, dbs["tree"], a.threads), tree, max(1, a.runs // 2)),
    ]
    if not a.skip_slow:
        rows += [("%s -j 1" % SCANNER, "%s -compilation-database %s -format=make -j 1" % (SCANNER, dbs["tree"]),
                  tree, 1),
                 ("gcc -MM -MG, one driver", "%s %s -MM -MG %s" % (cc, flagtext, srctext), tree, 1)]
    if shutil.which(SCANNER) is None:
        rows = [r for r in rows if SCANNER not in r[0]]
    # Warm the page cache and the binaries, then time.
    for _, cmd, where, _ in rows:
        subprocess.run(cmd, shell=True, cwd=where, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t, cpu = {}, {}
    print("%-34s %10s %10s  %s" % ("command (%d sources)" % len(sources), "median s", "cpu s", "runs"))
    for name, cmd, where, runs in rows:
        got = timed(cmd, where, runs)
        t[name], cpu[name] = got if got else (None, None)
        print("%-34s %10s %10s  %d" % (name, "%.3f" % t[name] if got else "failed",
                                       "%.3f" % cpu[name] if got else "", runs))

    peak, out1, status = peak_and_output("%s %s" % (x, srctext), tree)
    peakn, outn, _ = peak_and_output("%s %s" % (x.replace(" -x ", " -x -xj%d " % a.threads, 1), srctext), tree)
    _, outsys, _ = peak_and_output("%s %s" % (x.replace(" -x ", " -x -xsys ", 1), srctext), tree)
    size, nfiles = read_set(outsys, sources, tree)
    bound = 4 * size + 32 * 2**20
    print("read set: %d files, %.1f MB; -x peak memory %.1f MB (-xj%d: %.1f MB, its largest process);"
          " -xj%d output %s" % (nfiles, size / 2**20, peak / 2**20, a.threads, peakn / 2**20, a.threads,
                                "byte-identical" if outn == out1 else "DIFFERS from one thread's"))

    def ratio(table, n, d):
        return table[n] / table[d] if table.get(n) and table.get(d) else None

    x1, xn = "incscan -x, 1 thread", "incscan -x -xj%d" % a.threads
    dm, x2 = "incscan default mode", "incscan -x, tree doubled"
    # (goal, wall-time figure, processor-time figure or None, limit)
    goals = [
        ("-x, one thread (s)", t[x1], cpu[x1], 0.85),
        ("-x / default mode", ratio(t, x1, dm), ratio(cpu, x1, dm), 5.0),
        ("-x tree doubled / tree", ratio(t, x2, x1), ratio(cpu, x2, x1), 2.2),
        ("-x peak memory (MB)", peak / 2**20, None, bound / 2**20),
        ("-x, %d threads (s)" % a.threads, t[xn], None, 0.15),
    ]
    print("\n%-28s %10s %10s %10s  %s" % ("goal", "figure", "by cpu s", "at most", "met"))
    for name, fig, by_cpu, lim in goals:
        print("%-28s %10s %10s %10.2f  %s" % (name, "%.3f" % fig if fig is not None else "n/a",
                                              "%.3f" % by_cpu if by_cpu is not None else "",
                                              lim, "yes" if fig is not None and fig <= lim else "NO"))
    x1 = t[x1]
    for other in ("%s -j 1" % SCANNER, "%s -j %d" % (SCANNER, a.threads), "gcc -MM -MG, one driver"):
        if t.get(other) and x1:
            print("%-28s %10.1f times the time of incscan -x, 1 thread" % (other, t[other] / x1))


if __name__ == "__main__":
    main()
