// Paths and URLs reach system calls as C strings, which end at a NUL: the scope would judge the
// whole text and the call act on its head. Every facility refuses such an argument as it reads it.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "common/file_io.hpp"
#include "framework/facilities/dialog_facility.hpp"
#include "framework/facilities/fs_facility.hpp"
#include "framework/facilities/http_facility.hpp"
#include "framework/facilities/opener_facility.hpp"
#include "framework/facilities/shell_facility.hpp"
#include "framework/facilities/spawned_children.hpp"
#include "support/facility_harness.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The NUL is built by count because the literal "\0" would convert to an empty string.
// `with_nul("a", ".png")` has 6 characters, but a C call sees only "a".
std::string with_nul(const std::string& head, const std::string& tail) {
    return head + std::string(1, '\0') + tail;
}

TEST(LocationArguments, APathOrUrlHoldingANulIsRefusedByEveryFacilityBeforeItActs) {
    test_support::TempEnv env;
    const fs::path folder = env.documents();
    fs::create_directories(folder / "kept");
    const fs::path secret = folder / "hostname";
    // The file before the NUL must exist: a facility that let the path through would then find it
    // and answer with success, which the loop below catches.
    ASSERT_TRUE(common::atomic_write(secret, "machine"));
    // As a whole, this path ends in ".png"; cut at the NUL, it names the file just written. The
    // two below work likewise: `new_target` cuts to a path that does not exist yet and `kept` to
    // an existing folder.
    const std::string read_target = with_nul(secret.string(), ".png");
    const std::string new_target = with_nul((folder / "made").string(), ".png");
    const std::string kept = with_nul((folder / "kept").string(), "/x");

    // Counts requests that arrive; atomic because the server's handler writes it and the test body
    // reads it.
    std::atomic<int> requests{0};
    test_support::LoopbackServer server([&](test_support::ServerConnection& connection) {
        if (connection.read_request()) ++requests;
    });
    // Never run here. It is declared before the children built on it and the harnesses that share
    // them, so it is destroyed after them.
    boost::asio::io_context io;
    auto children = std::make_shared<framework::SpawnedChildren>(io);

    struct Case {
        std::string facility;
        std::string command;
        json body;
        std::string key;
    };
    // The other arguments are given in their usual form, so the NUL is what each refusal is about.
    // `key` is the name the message must give: shell `open` is tried with both `path` and `url`,
    // and a dialog's `defaultPath` is named by itself although it lies inside `options`.
    const std::vector<Case> cases{
        {"fs", "read_file", {{"path", read_target}}, "path"},
        {"fs", "read_text_file", {{"path", read_target}}, "path"},
        {"fs", "stat", {{"path", read_target}}, "path"},
        {"fs", "exists", {{"path", read_target}}, "path"},
        {"fs", "read_dir", {{"path", kept}}, "path"},
        {"fs", "write_file", {{"path", new_target}, {"contents", json::binary({1})}}, "path"},
        {"fs", "write_text_file", {{"path", new_target}, {"contents", "x"}}, "path"},
        {"fs", "mkdir", {{"path", new_target}, {"recursive", true}}, "path"},
        {"fs", "remove", {{"path", kept}, {"recursive", true}}, "path"},
        {"http", "fetch", {{"url", with_nul(server.url("/ok"), ".png")}, {"method", "GET"}}, "url"},
        {"opener", "open_url", {{"url", with_nul("https://docs.example", "x")}}, "url"},
        {"shell", "open", {{"path", with_nul("https://docs.example", "x")}}, "path"},
        {"shell", "open", {{"url", with_nul("https://docs.example", "x")}}, "url"},
        {"shell",
         "spawn",
         {{"program", with_nul("binaries/engine", "x")}, {"options", {{"sidecar", true}}}},
         "program"},
        {"dialog", "open", {{"options", {{"defaultPath", read_target}}}}, "defaultPath"},
        {"dialog", "save", {{"options", {{"defaultPath", new_target}}}}, "defaultPath"},
    };
    // One harness for each facility, kept for all rows. Every facility named in the table needs an
    // entry, because looking up an unknown name would insert a null pointer and the call would go
    // through it.
    std::map<std::string, std::unique_ptr<test_support::FacilityHarness>> facilities;
    facilities["fs"] = std::make_unique<test_support::FacilityHarness>(framework::make_fs_facility());
    facilities["http"] = std::make_unique<test_support::FacilityHarness>(framework::make_http_facility());
    facilities["opener"] = std::make_unique<test_support::FacilityHarness>(framework::make_opener_facility());
    facilities["shell"] =
        std::make_unique<test_support::FacilityHarness>(framework::make_shell_facility(env.tmp(), children));
    facilities["dialog"] = std::make_unique<test_support::FacilityHarness>(framework::make_dialog_facility());
    for (const auto& c : cases) {
        const std::string name = "plugin:" + c.facility + "|" + c.command;
        const auto answer = facilities[c.facility]->call(c.command, c.body);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.value, "invalid args `" + c.key + "` for command `" + name +
                                    "`: a path or URL holds no NUL character")
            << name;
    }
    // Nothing was made, removed or asked for.
    EXPECT_FALSE(fs::exists(folder / "made"));
    // `remove` with `recursive` would have deleted this folder had the path been cut at the NUL.
    EXPECT_TRUE(fs::exists(folder / "kept"));
    EXPECT_EQ(requests.load(), 0);
}

}  // namespace
