/* sections.c: nothing in .data, which gcc still writes, empty, at the address of the
   section after it (.data.rel.local with -fPIC), where the variable is. */
char *directory = "/sys/bus";
int next(void) { return *directory; }
