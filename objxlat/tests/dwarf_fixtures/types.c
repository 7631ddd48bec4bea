/* Types COFF says differently from C: base types without a COFF code, _Bool, complex,
   enumerations, arrays of pointers and of doubles, arrays of no elements, bit fields,
   an array of pointers to functions returning void, and a base type first named by a typedef. */
typedef unsigned int width_t;       /* names unsigned int before it is named itself */
width_t width;
unsigned int plain;
long long big = -5;
unsigned long long ubig;
long double ld;
_Bool flag;
enum color { RED, GREEN = 5, BLUE = -1 } paint;
char *names[5];
double weights[3];
int grid[2][3];
int (*rows[2])[3];
struct flags {
    unsigned a : 3;
    unsigned b : 7;
    int c : 20;
    char d;
    unsigned long long e : 40;
    _Bool f : 1;
} bits;
struct tail {
    int n;
    char none[0];
} tail_v;

long long twice(long long v)
{
    return v + v;
}

unsigned long long mask(void)
{
    return ubig & (unsigned long long)big;
}

/* Complex types: first defined inside a structure and by a function's own entry. */
struct wave {
    double _Complex amp;
    int n;
} wave_v;

float _Complex square(float _Complex z)
{
    return z * z;
}

void (*handlers[3])(void);

/* An empty structure (GNU C), alone and as a member. */
struct empty {} nothing;
struct holder { int a; struct empty e; int b; } holder_v;
