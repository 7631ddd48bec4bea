#!/usr/bin/env python3
"""Signals at random moments while incscan writes a big Makefile.

Not part of the test suite (it takes minutes). Usage:
    incscan/tests/signal_stress.py path/to/incscan [trials]
Builds a tree of many sources and headers in a temporary directory, times one run with
-v, then repeatedly restores the original Makefile, starts a run, sends SIGHUP, SIGINT,
SIGQUIT or SIGTERM after a random delay within that time, and checks what is left:
  - the backup holds the original Makefile (or, with no backup yet, the Makefile does);
  - a run that finished wrote the whole result;
  - a run ended by the signal said "got signal N" with status 1, and its Makefile is
    still the original (the signal came before it was replaced) or a leading part of the
    whole result that ends where a line or a path ends;
  - a run killed before its handler was armed left the original or such a leading part.
Prints one line of counts and exits non-zero on the first bad Makefile.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM]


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
    head = "".join("rule%d: ; @echo %d\n" % (i, i) for i in range(200)) + "# DO NOT DELETE\nold.o: old.h\n"
    return head, ["-Y", "-v", "-Iinclude", "-Iinclude/sub"] + \
        ["src/file_%05d.c" % i for i in range(sources)]


def whole_prefix(part, whole):
    return whole.startswith(part) and (len(part) == len(whole) or whole[len(part)] in b" \n")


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

        restore()
        start = time.monotonic()
        r = subprocess.run([binary] + args, cwd=top, capture_output=True)
        span = time.monotonic() - start
        if r.returncode != 0 or r.stderr:
            sys.exit("reference run failed: %d %r" % (r.returncode, r.stderr[:200]))
        with open(mk, "rb") as f:
            whole = f.read()
        counts = {"finished": 0, "signalled": 0, "killed": 0}
        rnd = random.Random()
        for trial in range(trials):
            restore()
            sig = rnd.choice(SIGNALS)
            p = subprocess.Popen([binary] + args, cwd=top, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            time.sleep(rnd.uniform(0, span * 1.1))
            p.send_signal(sig)
            err = p.communicate()[1]
            with open(mk, "rb") as f:
                left = f.read()
            backup = None
            if os.path.exists(bak):
                with open(bak, "rb") as f:
                    backup = f.read()
            bad = None
            if backup is None and left != original:
                bad = "no backup, and the Makefile is not the original"
            elif backup is not None and backup != original:
                bad = "backup differs from the original"
            elif p.returncode == 0:
                counts["finished"] += 1
                bad = None if left == whole else "a finished run wrote something else"
            elif p.returncode == 1:
                counts["signalled"] += 1
                want = ("%s: error:  got signal %d\n" % (binary, sig)).encode()
                if err != want:
                    bad = "stderr %r" % err
                elif left != original and not whole_prefix(left, whole):
                    bad = "not whole lines"
            elif p.returncode == -sig:
                counts["killed"] += 1
                if left != original and not whole_prefix(left, whole):
                    bad = "killed early, not whole lines"
            else:
                bad = "status %d" % p.returncode
            if bad:
                sys.exit("trial %d, signal %d: %s (Makefile %d bytes of %d)"
                         % (trial, sig, bad, len(left), len(whole)))
        print("%d trials over a %.0f ms run writing %d bytes: %d finished, %d ended by the "
              "signal, %d killed before the handler; every Makefile whole"
              % (trials, span * 1000, len(whole), counts["finished"], counts["signalled"],
                 counts["killed"]))
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
