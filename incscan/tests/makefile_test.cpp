// Dependency lines written from include graphs built by hand.
#include <gtest/gtest.h>

#include <map>

#include "harness.h"
#include "makefile.h"
#include "registry.h"

namespace {

// A registry of hand-linked records and a writer whose output each listing captures.
struct listing {
    include_registry reg;
    dependency_writer w;
    std::map<std::string, include_record*> files;

    // A record per path; for headers the name is the last component.
    include_record* file(const std::string& path)
    {
        // A path not seen before gets a null pointer from operator[], and the reference puts the
        // new record straight into the map. Asking again gives the same record, so two parents can
        // share a child.
        auto& r = files[path];
        if (!r) {
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes
            // the name.
            std::string name = path.substr(path.rfind('/') + 1);
            r = register_file(reg, path.c_str(), path.find(".c") != std::string::npos
                                  ? nullptr : name.c_str());
        }
        return r;
    }
    void link(const std::string& parent, std::initializer_list<std::string> children)
    {
        // Children are linked in list order, and the listing follows that order. The false keeps a
        // repeated link silent.
        for (const auto& c : children)
            link_include(file(parent), file(c), false);
    }
    // What listing the sources writes, in order.
    std::string listed(std::initializer_list<std::string> sources)
    {
        return written_text([&](FILE* f) {
            w.out = f;
            for (const auto& s : sources) {
                include_record* r = file(s);
                list_dependencies(w, r, r, object_base_name(s.c_str()).c_str());
                // Left marked, a header listed for one source would be missing from the next one's
                // line.
                clear_listing_marks(w.listed);
            }
            // The flush has to come while w.out still points to f, which serves this one capture.
            writer_flush(w);
            w.out = nullptr;
        });
    }
};

}  // namespace

TEST(object_base_name, cuts_at_the_last_dot)
{
    // The cut ignores slashes: "dir.d/main" loses ".d/main". A name without a dot comes back
    // whole.
    const std::pair<const char*, const char*> cases[] = {
        {"src/main.c", "src/main"}, {"dir.d/main", "dir"}, {"main", "main"},
        {".c", ""}, {"a.b.c", "a.b"}, {"x.", "x"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, object_base_name(c.first)) << c.first;
}

// Names as make reads them, the special characters at every place of an eight-byte
// block and in the tail, beside bytes that only look close to them.
TEST(make_name, quotes_blanks_hashes_and_dollars_wherever_they_stand)
{
    // Blanks, tabs and hashes get a backslash and a dollar is doubled. A backslash right before a
    // blank is doubled as well, so one backslash and a blank become three and a blank. The hash at
    // index 7 ends the first block, the dollar at index 8 is the first byte after it.
    const std::pair<std::string, std::string> cases[] = {
        {"include/linux/types.h", "include/linux/types.h"},
        {"a b.h", "a\\ b.h"},
        {"dir/with tab\t.h", "dir/with\\ tab\\\t.h"},
        {"0123456#.h", "0123456\\#.h"},
        {"01234567$", "01234567$$"},
        {"0123456789abcde\t", "0123456789abcde\\\t"},
        {"x\\ y", "x\\\\\\ y"},
        {"%&'()+,-./:;<=>?@[]^_`{|}~", "%&'()+,-./:;<=>?@[]^_`{|}~"},
        {"\xc3\xa9\xe2\x82\xac/\x80\xff.h", "\xc3\xa9\xe2\x82\xac/\x80\xff.h"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string scratch;
        EXPECT_EQ(c.second, make_name(c.first, scratch)) << c.first;
    }
}

TEST(listing, every_reachable_file_once_in_first_reach_order)
{
    listing t;
    t.link("src/main.c", {"inc/a.h", "inc/b.h"});
    t.link("inc/a.h", {"inc/c.h"});
    t.link("inc/b.h", {"inc/a.h", "inc/d.h"});
    // The walk goes depth first: a.h, its child c.h, then b.h. There a.h is already marked and
    // skipped, which leaves d.h.
    EXPECT_EQ("\nsrc/main.o: inc/a.h inc/c.h inc/b.h inc/d.h", t.listed({"src/main.c"}));
    EXPECT_TRUE(t.w.output_started);
}

TEST(listing, sources_get_their_own_lines_and_nothing_when_empty)
{
    listing t;
    t.link("a.c", {"x.h"});
    t.link("c.c", {"x.h", "a.c"});
    t.file("b.c");
    // b.c has a record but no includes, so it gets no line. Under c.o, a.c is listed as an
    // included file, but its x.h is already there.
    EXPECT_EQ("\na.o: x.h\nc.o: x.h a.c\na.o: x.h", t.listed({"a.c", "b.c", "c.c", "a.c"}));
}

TEST(listing, cycles_end_and_the_source_is_never_listed)
{
    listing t;
    t.link("m.c", {"a.h"});
    t.link("a.h", {"b.h", "m.c"});
    t.link("b.h", {"a.h"});
    EXPECT_EQ("\nm.o: a.h b.h", t.listed({"m.c"}));
}

TEST(listing, prefix_and_suffix_frame_the_base_name)
{
    listing t;
    t.w.layout.object_prefix = "$(OBJ)/";
    t.w.layout.object_suffix = ".obj";
    t.link("src/x.y.c", {"h.h"});
    // The prefix goes before the directory too, and its dollar is not doubled, so make can still
    // expand the variable.
    EXPECT_EQ("\n$(OBJ)/src/x.y.obj: h.h", t.listed({"src/x.y.c"}));
}

TEST(listing, lines_wrap_at_the_width)
{
    // "m.o: " is 5 characters; with the default width a line may reach 77.
    std::string p36(36, 'p'), q35(35, 'q'), q36(36, 'q');
    struct width_case {
        int width;
        std::string second;
        std::string expected;
    };
    // A path joins the line only if the result stays below the width: 5 + 36 + 1 + 36 = 78 needs a
    // width of 79. At 0, -5 or 3 nothing fits, yet each header still takes one path.
    const width_case cases[] = {
        {78, q35, "\nm.o: " + p36 + " " + q35},                  // 77 characters
        {78, q36, "\nm.o: " + p36 + "\nm.o: " + q36},            // 78 would be too long
        {79, q36, "\nm.o: " + p36 + " " + q36},
        {0, "s", "\nm.o: " + p36 + "\nm.o: s"},
        {-5, "s", "\nm.o: " + p36 + "\nm.o: s"},
        {3, "s", "\nm.o: " + p36 + "\nm.o: s"},                  // a header line holds one path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        listing t;
        t.w.layout.line_width = c.width;
        t.link("m.c", {p36, c.second});
        EXPECT_EQ(c.expected, t.listed({"m.c"}));
    }
}

TEST(listing, verbose_comment_block_once_per_run)
{
    listing t;
    t.w.layout.verbose = true;
    t.link("a.c", {"inc/x.h", "inc/z.h"});
    t.link("b.c", {"inc/x.h"});
    t.link("inc/x.h", {"inc/y.h"});
    // The block interrupts a.o's line, so the target is written again before y.h. It names
    // children by name, not by path, and z.h, which includes nothing, gets none.
    EXPECT_EQ("\na.o: inc/x.h\n# inc/x.h includes:\n#\ty.h\na.o: inc/y.h inc/z.h"
              "\nb.o: inc/x.h inc/y.h",
              t.listed({"a.c", "b.c"}));
}
