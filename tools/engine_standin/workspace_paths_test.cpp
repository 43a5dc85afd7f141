// The file scenarios' paths: what is written where, and the names that are refused.
#include <gtest/gtest.h>

#include "workspace_paths.hpp"

namespace {

// The disk field selects the branch: with nullptr the target must be empty, and reported is not
// looked at.
struct TargetCase {
    const char* root;
    const char* directory;
    const char* name;
    const char* disk;  // nullptr: refused
    const char* reported;
};

TEST(StandinWorkspacePaths, WritesInsideTheConversationFolderOnly) {
    // The rows with a root show the two paths parting: "/tmp/space/" and "/" give
    // "/tmp/space/r.md" on disk, while "/r.md" is reported. The refused names cover parent
    // segments at the start and in the middle, an absolute path, an empty segment, backslashes and
    // an empty name; the last row has an empty folder instead.
    const TargetCase cases[] = {
        {"", "/home/u/work", "report.md", "/home/u/work/report.md", "/home/u/work/report.md"},
        {"", "/home/u/work/", "sub/a.txt", "/home/u/work/sub/a.txt", "/home/u/work/sub/a.txt"},
        {"", "/", "a.txt", "/a.txt", "/a.txt"},
        {"/tmp/space", "/workspace", "r.md", "/tmp/space/workspace/r.md", "/workspace/r.md"},
        {"/tmp/space/", "/", "r.md", "/tmp/space/r.md", "/r.md"},
        {"", "/w", "../escape.txt", nullptr, nullptr},
        {"", "/w", "a/../../escape.txt", nullptr, nullptr},
        {"", "/w", "/etc/passwd", nullptr, nullptr},
        {"", "/w", "a//b", nullptr, nullptr},
        {"", "/w", "a\\..\\b", nullptr, nullptr},
        {"", "/w", "", nullptr, nullptr},
        {"", "", "a.txt", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto target = standin::write_target(c.root, c.directory, c.name);
        if (c.disk == nullptr) {
            EXPECT_FALSE(target.has_value()) << c.name;
            continue;
        }
        // ASSERT ends the test here, since the next lines dereference the target.
        ASSERT_TRUE(target.has_value()) << c.name;
        EXPECT_EQ(target->disk_path, c.disk) << c.name;
        EXPECT_EQ(target->reported_path, c.reported) << c.name;
    }
}

TEST(StandinWorkspacePaths, PointedPathsJoinRelativeOnes) {
    EXPECT_EQ(standin::pointed_path("/w", "/abs/x.pdf"), "/abs/x.pdf");
    // The folder's trailing slash must not be doubled.
    EXPECT_EQ(standin::pointed_path("/w/", "out"), "/w/out");
}

}  // namespace
