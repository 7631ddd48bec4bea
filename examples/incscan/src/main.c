/* Entry point: counts the words of its standard input. */
#include <stdio.h>
#include "common.h"
#include "parse.h"

#ifdef USE_FAST
#include "fast_io.h"
#else
#include "slow_io.h"
#endif

int main(void)
{
    printf("%d\n", count_words(stdin));
    return 0;
}
