#!/usr/bin/env python3
"""Writes a synthetic C tree for timing incscan: sources, a guarded header graph with
conditional includes, many #defines per header, a long list of -D flags, and the
argument file that runs incscan over it. The same preset always writes the same bytes.

usage: gen_tree.py PRESET DIR      (PRESET: small, kernel, kernel2x)
"""
import os
import sys

PRESETS = {
    # sources, headers, -D flags, copies of the header graph, direct includes per source
    "small":    dict(sources=35, headers=51, dflags=40, copies=1, direct=(4, 9),
                     core=20, cluster=10, body=(60, 160)),
    "kernel":   dict(sources=653, headers=1700, dflags=1571, copies=1, direct=(14, 30),
                     core=180, cluster=100, body=(250, 700)),
    "kernel2x": dict(sources=653, headers=1700, dflags=1571, copies=2, direct=(14, 30),
                     core=180, cluster=100, body=(250, 700)),
}


class rng:
    """xorshift64*: fixed across Python versions, unlike the random module."""
    def __init__(self, seed):
        self.s = (seed * 0x9E3779B97F4A7C15 + 1) & (2**64 - 1) or 1

    def next(self):
        s = self.s
        s ^= (s >> 12)
        s ^= (s << 25) & (2**64 - 1)
        s ^= (s >> 27)
        self.s = s
        return (s * 0x2545F4914F6CDD1D) & (2**64 - 1)

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def chance(self, percent):
        return self.below(100) < percent


SUBDIRS = ["linux", "net", "mm", "fs", "block", "crypto", "trace", "uapi"]
WORDS = ["count", "flags", "state", "lock", "next", "prev", "data", "size", "mask",
         "index", "entry", "owner", "refs", "order", "page", "node", "list", "head",
         "value", "limit", "offset", "queue", "timer", "work", "info", "ops", "priv"]


def filler(r, prefix, lines):
    """Ordinary C text: declarations, inline functions, comments, strings."""
    out = []
    n = 0
    while n < lines:
        k = r.below(10)
        w = WORDS[r.below(len(WORDS))]
        if k == 0:
            out.append("/*\n * %s: keeps the %s of each %s; see the %s path.\n */\n"
                       % (prefix, w, WORDS[r.below(len(WORDS))], WORDS[r.below(len(WORDS))]))
            n += 3
        elif k == 1:
            out.append("struct %s_%s {\n\tunsigned long %s;\t/* %s */\n\tint %s_%d;\n};\n"
                       % (prefix, w, w, WORDS[r.below(len(WORDS))], w, r.below(100)))
            n += 4
        elif k == 2:
            out.append("static inline int %s_%s_%d(const struct %s_%s *p, int x)\n{\n"
                       "\tif (x > %d)\n\t\treturn p->%s + x;\n\treturn x * 2; // small\n}\n"
                       % (prefix, w, r.below(1000), prefix, w, r.below(64), w))
            n += 7
        elif k == 3:
            out.append('static const char %s_msg_%d[] = "%s: bad %s # %d";\n'
                       % (prefix, r.below(1000), prefix, w, r.below(9)))
            n += 1
        elif k == 4:
            out.append("\n")
            n += 1
        else:
            out.append("extern int %s_%s_%d(struct %s_%s *p, unsigned int %s);\n"
                       % (prefix, w, r.below(1000), prefix, w, WORDS[r.below(len(WORDS))]))
            n += 1
    return "".join(out)


class tree:
    def __init__(self, preset, outdir):
        self.p = PRESETS[preset]
        self.out = outdir
        self.files = {}
        self.args = []

    def put(self, path, text):
        self.files[path] = text

    def config(self, r, i):
        return "CONFIG_OPT_%d" % i

    def build(self):
        p = self.p
        r = rng(1)
        nd = p["dflags"]
        # -D flags: most "=1", some valued, some bare; only even-numbered options exist.
        self.defined = set()
        for i in range(nd):
            name = "CONFIG_OPT_%d" % (2 * i)
            self.defined.add(2 * i)
            k = r.below(10)
            if k < 7:
                self.args.append("-D%s=1" % name)
            elif k < 9:
                self.args.append("-D%s=%d" % (name, r.between(2, 64)))
            else:
                self.args.append("-D%s" % name)
        self.args += ["-D__KERNEL__", "-DMODULE_NAME=\"synthetic\""]
        self.args += ["-Iarch/include", "-Iinclude", "-Y", "-f-"]
        self.nconfig = 2 * nd
        for c in range(p["copies"]):
            self.copy(c)
        return self

    def copy(self, c):
        p = self.p
        r = rng(100)   # every copy has the same shape
        nh = p["headers"]
        names = []
        for i in range(nh):
            if i % 9 == 4:
                names.append(("arch/include", "asm/k%d/h%d_%d.h" % (c, c, i)))
            else:
                names.append(("include", "k%d/%s/h%d_%d.h" % (c, SUBDIRS[i % len(SUBDIRS)], c, i)))
        # A core that everything uses, then clusters (one per subsystem) whose headers
        # build on the core, on earlier headers of their cluster, and now and then on
        # another cluster's.
        core = p["core"]
        size = p["cluster"]
        deps = []
        for i in range(nh):
            d = []
            if i > 0:
                for _ in range(r.between(2, 5)):
                    k = r.below(100)
                    if i < core or k < 25:
                        j = r.below(min(i, core))
                    elif k < 90 or i < core + size:
                        lo = core + (i - core) // size * size
                        j = lo + r.below(i - lo) if i > lo else r.below(core)
                    else:
                        j = core + r.below(i - core)
                    if j not in d:
                        d.append(j)
            deps.append(d)
        self.clusters = [(lo, min(nh, lo + size)) for lo in range(core, nh, size)]
        for i in range(nh):
            self.header(r, c, i, names, deps[i])
        for s in range(p["sources"]):
            self.source(r, c, s, names)

    def cond(self, r):
        """A condition on the configuration: true or false depending on the -D set."""
        a = r.below(self.nconfig)
        b = r.below(self.nconfig)
        k = r.below(4)
        if k == 0:
            return "defined(CONFIG_OPT_%d)" % a
        if k == 1:
            return "defined(CONFIG_OPT_%d) && CONFIG_OPT_%d > 1" % (a, a)
        if k == 2:
            return "CONFIG_OPT_%d || !defined(CONFIG_OPT_%d)" % (a, b)
        return "(CONFIG_OPT_%d + CONFIG_OPT_%d) >= 1" % (a, b)

    def include_line(self, names, j, here_dir):
        base, name = names[j]
        if os.path.dirname(os.path.join(base, name)) == here_dir and j % 3 == 0:
            return '#include "%s"\n' % os.path.basename(name)
        return "#include <%s>\n" % name

    def header(self, r, c, i, names, deps):
        base, name = names[i]
        here = os.path.dirname(os.path.join(base, name))
        pre = "k%d_h%d" % (c, i)
        guard = "_K%d_H%d_H" % (c, i)
        t = ["/* SPDX: synthetic header %d of copy %d */\n" % (i, c),
             "#ifndef %s\n#define %s\n\n" % (guard, guard)]
        for j in deps:
            k = r.below(10)
            if k < 6:
                t.append(self.include_line(names, j, here))
            elif k < 8:
                t.append("#ifdef CONFIG_OPT_%d\n" % r.below(self.nconfig))
                t.append(self.include_line(names, j, here))
                t.append("#endif\n")
            else:
                t.append("#if %s\n" % self.cond(r))
                t.append(self.include_line(names, j, here))
                t.append("#else\n")
                t.append(self.include_line(names, r.below(j + 1), here))
                t.append("#endif\n")
        t.append("\n")
        ndef = r.between(10, 45)
        for d in range(ndef):
            k = r.below(12)
            w = WORDS[r.below(len(WORDS))]
            if k < 5:
                t.append("#define %s_%s_%d\t(1UL << %d)\n" % (pre.upper(), w.upper(), d, d % 31))
            elif k < 7:
                t.append("#define %s_%s_%d(x, y) \\\n\t((x) + (y) * %d)\n" % (pre, w, d, d))
            elif k < 8:
                t.append("#ifndef ARCH_HAS_%s_%d\n#define ARCH_HAS_%s_%d %d\n#endif\n"
                         % (w.upper(), d % 7, w.upper(), d % 7, i))
            elif k < 9:
                t.append("#if %s\n#define %s_MODE_%d %d\n#elif defined(%s_%s_%d)\n"
                         "#define %s_MODE_%d 0\n#else\n#define %s_MODE_%d -1\n#endif\n"
                         % (self.cond(r), pre.upper(), d, d, pre.upper(), w.upper(), max(d - 1, 0),
                            pre.upper(), d, pre.upper(), d))
            elif k < 10:
                t.append("#define %s_%s_%d /* shifted */ (%s_%s_%d + 1)\n"
                         % (pre.upper(), w.upper(), d, pre.upper(), w.upper(), d))
            elif k < 11:
                t.append("#ifdef ARCH_HAS_%s_%d\n#undef ARCH_HAS_%s_%d\n#define ARCH_HAS_%s_%d 1\n#endif\n"
                         % (w.upper(), d % 7, w.upper(), d % 7, w.upper(), d % 7))
            else:
                t.append("# define %s_NAME_%d \"%s\"\n" % (pre.upper(), d, w))
            if r.chance(40):
                t.append(filler(r, pre, r.between(1, 8)))
        t.append(filler(r, pre, r.between(20, 140)))
        t.append("\n#endif /* %s */\n" % guard)
        self.put(os.path.join(base, name), "".join(t))

    def source(self, r, c, s, names):
        p = self.p
        nh = p["headers"]
        sub = SUBDIRS[s % 5]
        path = "src/k%d/%s/s%d.c" % (c, sub, s)
        pre = "k%d_s%d" % (c, s)
        t = ["// SPDX: synthetic source %d\n" % s]
        if r.chance(50):
            t.append("#define pr_fmt(fmt) \"%s: \" fmt\n" % pre)
        t.append("\n")
        chosen = []
        picks = [self.clusters[s % len(self.clusters)]]
        for _ in range(2):
            picks.append(self.clusters[r.below(len(self.clusters))])
        for _ in range(r.between(*p["direct"])):
            lo, hi = picks[0] if r.chance(60) else picks[r.below(3)]
            j = lo + r.below(hi - lo) if r.chance(85) else r.below(p["core"])
            if j not in chosen:
                chosen.append(j)
        chosen.sort()
        for j in chosen:
            if r.chance(15):
                t.append("#ifdef CONFIG_OPT_%d\n#include <%s>\n#endif\n" % (r.below(self.nconfig), names[j][1]))
            else:
                t.append("#include <%s>\n" % names[j][1])
        if s % 4 == 0:
            local = "src/k%d/%s/local%d.h" % (c, sub, s % 40)
            if local not in self.files:
                self.put(local, "#ifndef _LOCAL_%d_%s_H\n#define _LOCAL_%d_%s_H\n#define LOCAL_%d 1\n%s#endif\n"
                         % (s % 40, sub, s % 40, sub, s % 40, filler(r, pre, 30)))
            t.append('#include "local%d.h"\n' % (s % 40))
        t.append("\n")
        lines = r.between(*p["body"])
        done = 0
        while done < lines:
            n = r.between(10, 60)
            t.append(filler(r, pre, n))
            done += n
            k = r.below(6)
            if k == 0:
                t.append("#ifdef CONFIG_OPT_%d\n%s#else\n%s#endif\n"
                         % (r.below(self.nconfig), filler(r, pre, 5), filler(r, pre, 3)))
            elif k == 1:
                t.append("#if %s\n%s#endif\n" % (self.cond(r), filler(r, pre, 6)))
            elif k == 2:
                j = chosen[r.below(len(chosen))]
                t.append("#ifdef K%d_H%d_NAME_%d\n%s#endif\n" % (c, j, r.below(20), filler(r, pre, 2)))
        self.put(path, "".join(t))
        self.args.append(path)

    def write(self):
        for path, text in sorted(self.files.items()):
            full = os.path.join(self.out, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        with open(os.path.join(self.out, "args"), "w") as f:
            f.write("\n".join(self.args) + "\n")
        with open(os.path.join(self.out, "Makefile"), "w") as f:
            f.write("all:\n\n# DO NOT DELETE\n")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in PRESETS:
        sys.exit(__doc__)
    tree(sys.argv[1], sys.argv[2]).build().write()


if __name__ == "__main__":
    main()
