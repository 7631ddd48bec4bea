/* Shared by every source. */
#ifndef COMMON_H
#define COMMON_H
#include "config.h"
#define WORD_MAX 32
#endif
