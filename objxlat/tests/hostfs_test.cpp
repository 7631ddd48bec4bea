// Unit tests of host file access: the path mapping and how an output reaches its place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "hostfs.h"

TEST(hostfs, backslashes_become_slashes)
{
    EXPECT_EQ("C:/out/dir/x.coff", host_path("C:\\out\\dir/x.coff"));
}

TEST(host_output, appears_whole_on_commit_and_not_at_all_on_discard)
{
    scratch_dir tmp("hostfs");
    write_text(tmp.at("x"), "earlier");
    chmod(tmp.at("x").c_str(), 0640);

    host_output out;
    int fd = host_output_open(&out, tmp.path + "\\x");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, write(fd, "new", 3));
    EXPECT_EQ("earlier", read_text(tmp.at("x")));          // nothing shows before the end
    host_output_discard(&out);
    EXPECT_EQ("earlier", read_text(tmp.at("x")));
    EXPECT_EQ((std::vector<std::string>{"x"}), dir_names(tmp.path));

    fd = host_output_open(&out, tmp.path + "\\x");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, write(fd, "new", 3));
    EXPECT_TRUE(host_output_commit(&out));
    EXPECT_EQ("new", read_text(tmp.at("x")));
    struct stat st;
    ASSERT_EQ(0, stat(tmp.at("x").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);                   // the earlier file's permissions

    // One that goes out of scope unfinished is discarded; a missing directory refuses.
    {
        host_output unfinished;
        ASSERT_GE(host_output_open(&unfinished, tmp.at("y")), 0);
    }
    EXPECT_EQ((std::vector<std::string>{"x"}), dir_names(tmp.path));
    EXPECT_EQ(HOST_CREATE_FAILED, host_output_open(&out, tmp.at("missing/y")));
}
