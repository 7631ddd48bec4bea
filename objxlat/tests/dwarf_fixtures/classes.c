/* Storage classes, values past 16 bits and frame offsets: each kind of variable and
   function the stabs tell apart, a table that puts a variable past 64 KiB of .rodata,
   and locals far enough below the frame pointer that their offsets need 32 bits. */
int shared = 1;                     /* G: external */
static int hidden = 2;              /* S: file static */
static const char table[70000] = { 1 };
static const int after_table = 3;   /* at .rodata+0x11170 */

static int helper(int x)            /* f: static function */
{
    register int r = x * 2;         /* r: a register local */
    return r + table[x];
}

int entry(int n)                    /* F: external function */
{
    static int calls;               /* V: function static */
    char frame[70000];              /* locals below -65536 */
    int deep = n;
    frame[n] = 1;
    calls++;
    return helper(deep) + frame[n] + hidden + shared + after_table;
}
