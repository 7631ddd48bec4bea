/* configuration B */
#define CFG_NAME "b"
