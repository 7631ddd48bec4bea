/* Stand-in system header, so the demo does not depend on the machine's. */
typedef struct demo_file FILE;
extern FILE *stdin;
int printf(const char *format, ...);
