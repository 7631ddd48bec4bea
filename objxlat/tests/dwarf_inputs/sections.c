/* sections.c: nothing in .data, which gcc still writes, empty, at the address of the
   section after it (.data.rel.local with -fPIC), where the variable is; and a variable
   of each thread, which COFF has no place for. */
char *directory = "/sys/bus";
__thread int per_thread;
int next(void) { return *directory + per_thread; }
