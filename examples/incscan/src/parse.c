/* Splits text into words. */
#include "common.h"
#include "parse.h"
#include <strbuf.h>

#if defined(USE_FAST) && WORD_MAX > 64
#include "big_words.h"
#elif WORD_MAX > 16
#include "medium_words.h"
#else
#include "small_words.h"
#endif

/* The stream is left unread and the count is 0 for every input. */
int count_words(FILE *in) { (void)in; return 0; }
