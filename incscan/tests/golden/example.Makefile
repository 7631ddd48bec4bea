# Example project for incscan: a tiny word counter.
CC = cc
CFLAGS = -O2 -Iinclude -Ilib
OBJS = src/main.o src/parse.o lib/strbuf.o

wc-demo: $(OBJS)
	$(CC) -o $@ $(OBJS)

clean:
	rm -f wc-demo $(OBJS)

# DO NOT DELETE: incscan writes the header dependencies below this line.

src/main.o: sysinc/stdio.h include/common.h include/config.h include/cfg_a.h
src/main.o: src/parse.h src/fast_io.h
src/parse.o: include/common.h include/config.h include/cfg_a.h src/parse.h
src/parse.o: sysinc/stdio.h lib/strbuf.h src/medium_words.h
lib/strbuf.o: lib/strbuf.h include/common.h include/config.h include/cfg_a.h
