#!/usr/bin/env python3
"""Writes the "args" file that runs incscan over the core of an unpacked kernel tree
(init ipc kernel mm block) the way its build would: every CONFIG_ value of
include/generated/autoconf.h as a -D flag, __KERNEL__, the kernel's include path and
the compiler's own include directory. Run "make defconfig && make prepare" in the tree
first. Then: run.py --tree kernel-core=TREE

usage: kernel_args.py TREE
"""
import os
import re
import subprocess
import sys

CORE = ["init", "ipc", "kernel", "mm", "block"]
INCLUDE = ["arch/x86/include", "arch/x86/include/generated", "include", "arch/x86/include/uapi",
           "arch/x86/include/generated/uapi", "include/uapi", "include/generated/uapi"]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tree = sys.argv[1]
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
    sources = []
    for top in CORE:
        for d, _, files in os.walk(os.path.join(tree, top)):
            sources += [os.path.relpath(os.path.join(d, f), tree) for f in files if f.endswith(".c")]
    args += sorted(sources)
    with open(os.path.join(tree, "args"), "w") as f:
        f.write("\n".join(args) + "\n")
    print("%d sources, %d -D flags" % (len(sources), sum(a.startswith("-D") for a in args)))


if __name__ == "__main__":
    main()
