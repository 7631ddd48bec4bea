/* Nested blocks, each with its own variables, and a #line inside a function. */
int nest(int n)
{
    int outer = n;
    {
        int middle = outer + 1;
        {
            char inner = (char)middle;
            outer += inner;
        }
        outer += middle;
    }
#line 7 "other.y"
    outer *= 2;
#line 18 "blocks.c"
    return outer;
}

int flat(int n)
{
    {
        int only = n * 3;
        n += only;
    }
    return n;
}

/* Sibling blocks with a local of the same name, as a macro expanded twice writes them. */
#define CHECK(x) { int seen = (x); if (seen < 0) return seen; }
int twice(int a, int b)
{
    CHECK(a)
    CHECK(b)
    return a + b;
}

/* A block's local and its initialised static: gcc's stabs give the static as an N_STSYM
   between the local and the block's N_LBRAC; both are the block's. */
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
