// Dependency lines written from include graphs built by hand.
#include <gtest/gtest.h>

#include <map>

#include "driver.h"
#include "makefile.h"
#include "registry.h"

namespace {

struct listing_test : testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        registry_reset();
        driver_reset();
        makefile_reset();
    }

    std::map<std::string, include_record*> files;

    // A record per path; for headers the name is the last component.
    include_record* file(const std::string& path)
    {
        auto& r = files[path];
        if (!r) {
            std::string name = path.substr(path.rfind('/') + 1);
            r = register_file(path.c_str(), path.find(".c") != std::string::npos
                                  ? nullptr : name.c_str());
        }
        return r;
    }
    void link(const std::string& parent, std::initializer_list<std::string> children)
    {
        for (const auto& c : children)
            link_include(file(parent), file(c));
    }
    // What listing the sources writes, in order.
    std::string listed(std::initializer_list<std::string> sources)
    {
        testing::internal::CaptureStdout();
        for (const auto& s : sources) {
            include_record* r = file(s);
            list_dependencies(r, r, object_base_name(s.c_str()));
            clear_listing_marks();
        }
        return testing::internal::GetCapturedStdout();
    }
};

}  // namespace

TEST(object_base_name, cuts_at_the_last_dot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"src/main.c", "src/main"}, {"dir.d/main", "dir"}, {"main", "main"},
        {".c", ""}, {"a.b.c", "a.b"}, {"x.", "x"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.second, object_base_name(c.first)) << c.first;
}

TEST_F(listing_test, every_reachable_file_once_in_first_reach_order)
{
    link("src/main.c", {"inc/a.h", "inc/b.h"});
    link("inc/a.h", {"inc/c.h"});
    link("inc/b.h", {"inc/a.h", "inc/d.h"});
    EXPECT_EQ("\nsrc/main.o: inc/a.h inc/c.h inc/b.h inc/d.h", listed({"src/main.c"}));
    EXPECT_TRUE(output_started);
}

TEST_F(listing_test, sources_get_their_own_lines_and_nothing_when_empty)
{
    link("a.c", {"x.h"});
    link("c.c", {"x.h", "a.c"});
    file("b.c");
    EXPECT_EQ("\na.o: x.h\nc.o: x.h a.c\na.o: x.h", listed({"a.c", "b.c", "c.c", "a.c"}));
}

TEST_F(listing_test, cycles_end_and_the_source_is_never_listed)
{
    link("m.c", {"a.h"});
    link("a.h", {"b.h", "m.c"});
    link("b.h", {"a.h"});
    EXPECT_EQ("\nm.o: a.h b.h", listed({"m.c"}));
}

TEST_F(listing_test, prefix_and_suffix_frame_the_base_name)
{
    settings.object_prefix = "$(OBJ)/";
    settings.object_suffix = ".obj";
    link("src/x.y.c", {"h.h"});
    EXPECT_EQ("\n$(OBJ)/src/x.y.obj: h.h", listed({"src/x.y.c"}));
}

TEST_F(listing_test, lines_wrap_at_the_width)
{
    // "m.o: " is 5 characters; with the default width a line may reach 77.
    std::string p36(36, 'p'), q35(35, 'q'), q36(36, 'q');
    struct width_case {
        int width;
        std::string second;
        std::string expected;
    };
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
        reset();
        files.clear();
        settings.line_width = c.width;
        link("m.c", {p36, c.second});
        EXPECT_EQ(c.expected, listed({"m.c"}));
    }
}

TEST_F(listing_test, verbose_comment_block_once_per_run)
{
    settings.verbose = true;
    link("a.c", {"inc/x.h", "inc/z.h"});
    link("b.c", {"inc/x.h"});
    link("inc/x.h", {"inc/y.h"});
    EXPECT_EQ("\na.o: inc/x.h\n# inc/x.h includes:\n#\ty.h\na.o: inc/y.h inc/z.h"
              "\nb.o: inc/x.h inc/y.h",
              listed({"a.c", "b.c"}));
}
