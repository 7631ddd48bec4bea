/*
 * Declares a character buffer and the call that lengthens it by one.
 */
#ifndef STRBUF_H
#define STRBUF_H
#include "common.h"
struct strbuf { char *text; int length; };
void strbuf_add(struct strbuf *b, char c);
#endif
