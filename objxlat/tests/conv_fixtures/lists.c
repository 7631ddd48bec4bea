/* lists.c: a fixture for the conversion tests; every structure reaches the debugging
   entries through a parameter first, so no cross-references are written. */
#include "list.h"

typedef struct {
    short lo, hi;
} range_t;

int start(void)
{
    return zero();
}

long long total(struct node *head, range_t *r)
{
    register long long sum = 0;
    struct node *n;

    for (n = head; n; n = n->next)
        if (n->flags > (unsigned)r->lo)
            sum += n->weight;
    return sum;
}

int (*visit)(struct node *);
unsigned char grid[2][3][4];
static range_t window = { 1, 9 };
char *names[5];
_Bool ready;
struct {
    int a, b;
} pair;

static int bump(int step)
{
    static unsigned short counter;

    counter += step;
    return counter + window.lo;
}

int run(void)
{
    return bump(2) + (visit ? visit(0) : 0) + grid[1][2][3] + ready + pair.b;
}
