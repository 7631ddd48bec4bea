/*
 * Declares the word counter, which takes an open stdio stream.
 */
#ifndef PARSE_H
#define PARSE_H
#include <stdio.h>
int count_words(FILE *in);
#endif
