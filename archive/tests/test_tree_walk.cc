// The packer's walk while someone who may write in the tree swaps a
// directory for a link to elsewhere: whenever the swap comes, nothing from
// outside the tree is ever visited or read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "tree_walk.h"

namespace fs = std::filesystem;

namespace {

class TreeWalkSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::current_path(work_);
        for (const char *dir : {"tree/sub", "outside"})
            fs::create_directories(work_ / dir);
        for (const char *leaf : {"a", "b"}) {
            std::ofstream(work_ / "tree/sub" / leaf) << "inside";
            std::ofstream(work_ / "outside" / leaf) << "outside";
        }
    }

    // Walks the tree, swapping tree/sub for a link to outside when the
    // entry named swap_at is visited; returns what was visited and read.
    std::vector<std::string> walk_swapping_at(const std::string &swap_at)
    {
        std::vector<std::string> seen;
        vekpack::TreeWalk walk;
        walk.visit = [&](const vekpack::TreeEntry &e) {
            std::string what = e.name;
            if (S_ISREG(e.st.st_mode)) {  // read as the packer reads it
                int fd = openat(e.parent, e.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                char buf[16];
                ssize_t n = fd < 0 ? 0 : read(fd, buf, sizeof buf);
                what.push_back('=');
                what.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
                if (fd >= 0)
                    close(fd);
            }
            seen.push_back(what);
            if (e.name == swap_at) {
                fs::rename(work_ / "tree/sub", work_ / "tree/moved");
                fs::create_directory_symlink("../outside", work_ / "tree/sub");
            }
        };
        walk.left_out = [&](const std::string &path, const std::string &why) {
            seen.push_back("left out " + path + ": " + why);
        };
        vekpack::walk_tree("tree", "", walk);
        return seen;
    }

    vektest::TempDir temp_{"archive_tree_walk"};
    const fs::path work_ = temp_.path();
};

TEST_F(TreeWalkSwap, DirectorySwappedBeforeItIsListed)
{
    EXPECT_EQ(walk_swapping_at("tree\\sub"),
              (std::vector<std::string>{"tree", "tree\\sub",
                                        "left out tree/sub: changed into something else while being packed"}));
}

TEST_F(TreeWalkSwap, DirectorySwappedWhileItsFilesAreRead)
{
    EXPECT_EQ(walk_swapping_at("tree\\sub\\a"),
              (std::vector<std::string>{"tree", "tree\\sub", "tree\\sub\\a=inside", "tree\\sub\\b=inside"}));
}

}  // namespace
