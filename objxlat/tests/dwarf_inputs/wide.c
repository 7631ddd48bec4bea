/* wide.c: what real programs put in their DWARF that the small fixtures lack, compiled by
   make-fixtures.sh with gcc and clang at several levels and DWARF versions. */
#include <stddef.h>

/* Defined here, used only by an extern declaration or by what optimisation removes. */
struct only_declared { int a; char *b; };
extern struct only_declared *elsewhere;
struct only_removed { short s[3]; long l; };
typedef struct { int x, y; } point_type;
extern point_type origin;

enum sign { NEGATIVE = -2, ZERO, POSITIVE = 0x7fffffff };
enum wide { SMALL = 1, LARGE = 0x1ffffffffLL };
struct fields { unsigned low : 3; signed mid : 7; unsigned : 0; unsigned high : 20; _Bool on : 1; };
struct holder { int kind; union { int i; float f; }; struct { short w, h; }; };
struct tail { int count; double items[]; };
struct ops { int (*apply)(int, int); void (*hooks[3])(void); };

enum sign last_sign = NEGATIVE;
enum wide last_wide = LARGE;
struct fields flags;
struct holder held;
struct tail *tails;
struct ops table;
_Atomic int ticks;
const volatile int limit = 7;
static int calls;

extern void give_up(const char *why, int at) __attribute__((cold, noreturn));

/* At -O2 gcc moves the failing branch into .text.unlikely: the function is in two pieces. */
int total(const int *p, int n)
{
    int s = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < 0) {
            int bad = p[i] * 3;
            give_up("negative", bad + i);
        }
        s += p[i];
    }
    return s;
}

int scaled(int n)
{
    int buffer[n];
    for (int i = 0; i < n; i++)
        buffer[i] = i * limit;
    return buffer[n - 1];
}

int old_style(a, b)
    int a;
    char *b;
{
    return a + *b;
}

#ifndef __clang__
int outer(int x)
{
    int bump(int y) { return y + x + calls; }
    return bump(3) + bump(4);
}
#endif

static inline int square(int v) { return v * v; }

/* Inlined at -O2 wherever it is called: its static is described in its abstract instance. */
static inline int tally(int v)
{
    static int running;
    running += v;
    return running;
}

int counted(int v)
{
    static int seen;
    struct only_removed r = { { 1, 2, 3 }, 4 };
    seen++;
    calls += square(v) + square(v + 1) + tally(v);
    return seen + r.s[v & 1];
}

long long doubled(long long x) { return x * 2 + held.kind + flags.high + table.apply(1, 2); }

int far_away(void) { return elsewhere->a + origin.y; }

/* At -O2 the loop's block starts where the function does, and the function has no
   variable of its own: the block is still a block inside the function (without gcc's
   variable tracking, its variables are in registers, not location lists). */
struct link { struct link *next; int value; };
extern void release(struct link *l);
void release_all(struct link *head)
{
    for (struct link *l = head, *next; l; l = next) {
        next = l->next;
        release(l);
    }
}

/* With a variable-length array gcc keeps a frame pointer at -O2; DWARF 2 gives the frame
   base as a list (from %esp in the prologue, from %ebp after it). */
extern void fill(char *to, int *with, int n);
int framed(int n)
{
    char name[32];
    int values[n];
    fill(name, values, n);
    return name[0] + values[0];
}

/* A block's local and its initialised static (in .data): both are the block's. */
int seeded_block(int n)
{
    int r = 0;
    if (n) {
        int local = n * 2;
        static int seeded = 5;
        seeded += local;
        r = seeded;
    }
    return r;
}
