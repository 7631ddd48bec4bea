/* block_at_start.c: a function with no variable of its own whose loop block starts where
   the function does (as gcc's -O2 code for an iterator macro often has it). gcc puts the
   start a few instructions in here, so make-fixtures.sh moves the block's first range to
   the function's first byte in the assembly before assembling it. */
struct hnode { struct hnode *next; };
extern struct hnode *first(void *set);
extern void drop(void *set, struct hnode *e);
void clear(void *set)
{
    for (struct hnode *it = first(set), *it_next = 0; it ? ((it_next = it->next), 1) : 0; it = it_next)
        drop(set, it);
}
