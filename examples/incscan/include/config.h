/* Picks the configuration header by name: -DPROFILE_B selects the second one. */
#ifdef PROFILE_B
#define CONFIG_H "cfg_b.h"
#else
#define CONFIG_H "cfg_a.h"
#endif
#include CONFIG_H
