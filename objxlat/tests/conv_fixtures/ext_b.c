/*
 * Calls root's visitor when one is set, adding twice(-2) = -4, else returns widest.
 */
#include "ext.h"

typedef unsigned int width_t;
width_t widest;
static struct node root;
int none[0];                         /* bounded by -1 */

int visit_root(void)
{
    enum level l = LOW;
    if (root.visit)
        return root.visit(&root) + twice((int)l);
    return (int)widest;
}
