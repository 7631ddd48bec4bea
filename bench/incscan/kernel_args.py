#!/usr/bin/env python3
"""Writes the "args" file that runs incscan over the core of an unpacked kernel tree
(init ipc kernel mm block) the way its build would: every CONFIG_ value of
include/generated/autoconf.h as a -D flag, __KERNEL__, the kernel's include path and
the compiler's own include directory. Run "make defconfig && make prepare" in the tree
first. Then: run.py --tree kernel-core=TREE

With --exact it writes instead core_commands.json, a compilation database giving every
core source the flags the build compiled init/main.o with (its include set, -nostdinc,
the -include files, -D__KERNEL__, the code-generation options, no CONFIG_ flags), for
exact_check.py and exact_bench.py. Build that object first: make init/main.o.

usage: kernel_args.py [--exact] TREE
"""
import os
import re
import subprocess
import sys

import ccdb

CORE = ["init", "ipc", "kernel", "mm", "block"]
INCLUDE = ["arch/x86/include", "arch/x86/include/generated", "include", "arch/x86/include/uapi",
           "arch/x86/include/generated/uapi", "include/uapi", "include/generated/uapi"]


def core_sources(tree):
    sources = []
    for top in CORE:
        for d, _, files in os.walk(os.path.join(tree, top)):
            sources += [os.path.relpath(os.path.join(d, f), tree) for f in files if f.endswith(".c")]
    return sorted(sources)


def write_exact(tree):
    cmd = os.path.join(tree, "init", ".main.o.cmd")
    words = ccdb.command_of_cmd_file(cmd) if os.path.exists(cmd) else None
    if not words:
        sys.exit("%s is missing: run make init/main.o in %s" % (cmd, tree))
    # The object's own names (KBUILD_BASENAME and the like) are no flags of the tree.
    flags = [w for w in ccdb.build_flags(words[1:])
             if not w.startswith(("-DKBUILD_", "-D__KBUILD_"))]
    sources = core_sources(tree)
    top = os.path.abspath(tree)
    ccdb.write(os.path.join(tree, "core_commands.json"),
               [{"directory": top, "arguments": [words[0]] + flags, "file": s} for s in sources])
    print("%d sources, %d flags" % (len(sources), len(flags)))


def main():
    exact = sys.argv[1:2] == ["--exact"]
    if len(sys.argv) != 2 + exact:
        sys.exit(__doc__)
    tree = sys.argv[-1]
    if exact:
        return write_exact(tree)
    config = os.path.join(tree, "include", "generated", "autoconf.h")
    if not os.path.exists(config):
        sys.exit("%s is missing: run make defconfig && make prepare in %s" % (config, tree))
    args = []
    for line in open(config):
        m = re.match(r"#define (CONFIG_\w+) (.*)$", line.strip())
        if m:
            args.append("-D%s=%s" % m.groups())   # quotes keep a value's blanks in one word
    args.append("-D__KERNEL__")
    args += ["-I" + d for d in INCLUDE]
    cc = subprocess.run(["cc", "-print-file-name=include"], capture_output=True, text=True)
    args += ["-Y" + cc.stdout.strip(), "-f-"]
    sources = core_sources(tree)
    args += sources
    with open(os.path.join(tree, "args"), "w") as f:
        f.write("\n".join(args) + "\n")
    print("%d sources, %d -D flags" % (len(sources), sum(a.startswith("-D") for a in args)))


if __name__ == "__main__":
    main()
