/*
 * Counts the nodes of a linked list, and keeps running totals in statics that persist between
 * calls.
 */
#include "ext.h"

struct later *first_later;           /* referred to before it is defined */
struct hidden *opaque;
static int calls;

struct later {
    int count;
    struct node *head;
};

int count_nodes(struct node *n)
{
    int total = 0;
    while (n) {
        total = twice(total) / 2 + 1;
        n = n->next;
    }
    return total;
}

static int bump(void)
{
    return ++calls;
}

int use_later(struct later *l)
{
    static int seen;
    /* bump() returns 1, 2, 3, so successive calls leave 1, 3, 6 here. */
    seen += bump();
    return l ? l->count + seen : 0;
}
