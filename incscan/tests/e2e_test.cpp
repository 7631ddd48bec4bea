// End-to-end runs of the built incscan in scratch directories, compared exactly.
#include <gtest/gtest.h>

#include "harness.h"

TEST(harness, captures_status_streams_and_working_directory)
{
    scratch_dir dir;
    dir.write({{"sub/a.txt", "hello\n"}});
    run_options opt;
    opt.argv0 = "sh";
    opt.cwd = "sub";
    run_result r = run_program("/bin/sh", dir, {"-c", "cat a.txt; echo oops >&2; echo x > b; exit 3"}, opt);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("hello\n", r.out);
    EXPECT_EQ("oops\n", r.err);
    EXPECT_EQ("x\n", dir.read("sub/b"));
}
