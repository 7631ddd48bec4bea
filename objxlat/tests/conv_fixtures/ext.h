/* Shared by ext_a.c and ext_b.c: each gets its own copy of twice(). */
struct hidden;                       /* never defined: an incomplete type */
enum level { LOW = -2, MID = 0, HIGH = 3 };

struct node {
    struct node *next;               /* points to its own structure */
    int (*visit)(struct node *);     /* a pointer to a function */
    enum level level;
};

static inline int twice(int v)
{
    return v + v;
}
