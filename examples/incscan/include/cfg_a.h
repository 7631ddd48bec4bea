/* configuration A */
#define CFG_NAME "a"
