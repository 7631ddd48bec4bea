/* A growable text buffer. */
#include "strbuf.h"

void strbuf_add(struct strbuf *b, char c) { (void)c; b->length++; }
