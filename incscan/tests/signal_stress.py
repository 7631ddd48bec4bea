#!/usr/bin/env python3
"""Signals at random moments while incscan writes a big Makefile.

Not part of the test suite (it takes minutes). Usage:
    incscan/tests/signal_stress.py path/to/incscan [trials]
Builds a tree of many sources and headers and a Makefile with a large head in a
temporary directory, times one run with -v, then repeatedly restores the original
Makefile, starts a run, sends SIGHUP, SIGINT, SIGQUIT, SIGTERM or SIGKILL after a random
delay within that time, and checks what is left: the old Makefile or the whole new one,
nothing else.
  - The Makefile is byte for byte the original or the whole result; with the whole
    result the backup holds the original, with the original there is no backup (but for
    a SIGKILL between the backup's link and the rename: then the backup is the original
    too).
  - A run that finished (status 0) wrote the whole result.
  - A run ended by a handled signal said "got signal N" with status 1, left the old
    Makefile and no temporary behind; a signal held off until the new Makefile was in
    place ends the run as finished (status 0).
  - After a SIGKILL (or a signal before the handler was armed) a temporary may be left;
    the next run, which must complete with the whole result, removes it.
Prints one line of counts and exits non-zero on the first bad outcome.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGKILL]


def build_tree(top, sources=700, headers=300):
    os.makedirs(os.path.join(top, "src"))
    os.makedirs(os.path.join(top, "include", "sub"))
    rnd = random.Random(7)
    names = []
    for i in range(headers):
        name = "include/%s/header_with_a_long_name_%04d.h" % ("sub" if i % 3 else ".", i)
        names.append(name)
    for i, name in enumerate(names):
        incs = rnd.sample(names[:i], min(i, 3)) if i else []
        with open(os.path.join(top, name), "w") as f:
            f.writelines('#include "%s"\n' % os.path.basename(n) for n in incs)
    for i in range(sources):
        with open(os.path.join(top, "src", "file_%05d.c" % i), "w") as f:
            for n in rnd.sample(names, 6):
                f.write('#include "%s"\n' % os.path.basename(n))
    # A head of some megabytes: copying it is a fair part of the run.
    head = "".join("rule%d: ; @echo %d\n" % (i, i) for i in range(200000)) + \
        "# DO NOT DELETE\nold.o: old.h\n"
    return head, ["-Y", "-v", "-Iinclude", "-Iinclude/sub"] + \
        ["src/file_%05d.c" % i for i in range(sources)]


def temporaries(top):
    return sorted(n for n in os.listdir(top) if n.startswith("Makefile.incscan-"))


def main():
    binary = os.path.abspath(sys.argv[1])
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    top = tempfile.mkdtemp(prefix="incscan-stress-")
    try:
        head, args = build_tree(top)
        mk = os.path.join(top, "Makefile")
        bak = mk + ".bak"
        original = head.encode()

        def restore():
            with open(mk, "wb") as f:
                f.write(original)
            if os.path.exists(bak):
                os.unlink(bak)

        def read(path):
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        restore()
        start = time.monotonic()
        r = subprocess.run([binary] + args, cwd=top, capture_output=True)
        span = time.monotonic() - start
        if r.returncode != 0 or r.stderr:
            sys.exit("reference run failed: %d %r" % (r.returncode, r.stderr[:200]))
        whole = read(mk)
        counts = {"finished": 0, "signalled": 0, "killed": 0, "left old": 0, "left new": 0,
                  "temporaries removed": 0}
        rnd = random.Random()
        for trial in range(trials):
            restore()
            sig = rnd.choice(SIGNALS)
            p = subprocess.Popen([binary] + args, cwd=top, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            time.sleep(rnd.uniform(0, span * 1.1))
            p.send_signal(sig)
            err = p.communicate()[1]
            left, backup, temps = read(mk), read(bak), temporaries(top)
            bad = None
            if left == whole:
                counts["left new"] += 1
                if backup != original:
                    bad = "the new Makefile without the original as its backup"
            elif left == original:
                counts["left old"] += 1
                if backup is not None and (backup != original or sig != signal.SIGKILL):
                    bad = "the original Makefile, and a backup"
            else:
                bad = "neither the original nor the whole new Makefile"
            if bad:
                pass
            elif p.returncode == 0:
                counts["finished"] += 1
                if left != whole or temps:
                    bad = "a finished run left something else"
            elif p.returncode == 1:
                counts["signalled"] += 1
                want = ("%s: error:  got signal %d\n" % (binary, sig)).encode()
                if err != want:
                    bad = "stderr %r" % err
                elif left != original:
                    bad = "a run that reported the signal left the new Makefile"
                elif temps:
                    bad = "a handled signal left %s" % temps
            elif p.returncode == -sig:
                counts["killed"] += 1
                if temps:
                    counts["temporaries removed"] += 1
                r = subprocess.run([binary] + args, cwd=top, capture_output=True)
                if r.returncode != 0 or r.stderr or read(mk) != whole or temporaries(top):
                    bad = "the run after a kill did not clean up and complete"
                elif read(bak) != original:
                    bad = "the run after a kill lost the original"
            else:
                bad = "status %d" % p.returncode
            if bad:
                sys.exit("trial %d, signal %d: %s (Makefile %d bytes of %d)"
                         % (trial, sig, bad, len(left or b""), len(whole)))
        print("%d trials over a %.0f ms run writing %d bytes: %d finished, %d ended by a "
              "handled signal, %d killed (%d leaving a temporary the next run removed); "
              "%d left the old Makefile, %d the whole new one, none anything else"
              % (trials, span * 1000, len(whole), counts["finished"], counts["signalled"],
                 counts["killed"], counts["temporaries removed"], counts["left old"],
                 counts["left new"]))
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
