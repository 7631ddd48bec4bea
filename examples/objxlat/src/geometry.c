/* geometry.c: a few small functions over points and boxes, with variables of every
   storage kind, for the objxlat demo. Each structure is used as a parameter before any
   variable of its type, and no function returns one, so that each definition comes
   first in the debugging entries. */
#include "geometry.h"

static int calls;

int count_call(void)
{
    calls += unit();
    return calls;
}

int span(struct point *a, struct point *b)
{
    int dx = b->x - a->x;
    int dy = b->y - a->y;

    count_call();
    return dx * dx + dy * dy;
}

int area(box_t *bx)
{
    register int w = bx->high.x - bx->low.x;
    int h = bx->high.y - bx->low.y;

    return w * h;
}

int pick(union number *n)
{
    static int seen;

    seen++;
    if (n->i > 10)
        return BRIGHT;
    return seen & 1 ? LIGHT : DARK;
}

struct point origin;
box_t frame;
int table[4][3];
const char *label = "demo";
double scale = 1.5;

int corner_sum(void)
{
    int k;
    int total = 0;

    for (k = 0; k < 4; k++)
        total += table[k][0];
    return total + origin.x + frame.colour;
}
