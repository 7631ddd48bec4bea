/* blocks.c: a fixture for the DWARF input; nested blocks with locals of their own,
   register and static locals, qualifiers, bit fields in a union, enumerators beyond
   16 bits, a flexible array member, a variable-length array and the types COFF lacks. */
typedef unsigned long long u64;
typedef const volatile u64 shared_u64;

enum wide { NEG = -70000, ZERO = 0, BIG = 0x7fffffff };

union packed {
    struct {
        unsigned lo : 4, mid : 12;
        signed hi : 16;
    } bits;
    unsigned word;
};

struct message {
    int length;
    char text[];
};

long double scale = 2.5L;
_Bool enabled;
shared_u64 ticks;
static enum wide level = BIG;

int sum_rows(int rows, int cols, int (*cell)(int, int))
{
    int total = 0;
    for (int r = 0; r < rows; r++) {
        int row[cols];
        register int c;
        for (c = 0; c < cols; c++) {
            int v = cell(r, c);
            row[c] = v;
            total += v;
        }
        {
            static int seen;
            seen += row[0];
        }
    }
    return total;
}

unsigned field(union packed *p, struct message *m)
{
    return p->bits.mid + (unsigned)m->length + (unsigned)level;
}
