/* geometry.h: shapes and colours for the objxlat demo. */
struct point {
    int x;
    int y;
};

struct box {
    struct point low;
    struct point high;
    unsigned char colour;
};

union number {
    int i;
    float f;
};

enum shade { DARK, LIGHT, BRIGHT = 5 };

typedef struct box box_t;

static inline int unit(void)
{
    return 1;
}
