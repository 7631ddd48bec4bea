/* list.h: a linked list node and a helper defined in the header. */
struct node {
    struct node *next;
    long long weight;
    unsigned int flags : 3;
    unsigned int mark : 5;
};

static inline int zero(void)
{
    return 0;
}
