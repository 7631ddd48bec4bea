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
