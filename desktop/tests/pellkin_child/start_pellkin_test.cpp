#include "pellkin_child/start_pellkin.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "sidecar/sidecar_log.hpp"
#include "support/children.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwick::pellkin_child::PellkinLookup;
using tarnwick::pellkin_child::PellkinState;
using test_support::eventually;

struct CompanionFixture {
    test_support::TempEnv env;
    PellkinState state;
    PellkinLookup lookup;

    CompanionFixture() {
        fs::create_directories(env.root() / "res/binaries/pellkin");
        fs::create_symlink(test_support::companion_standin(), env.root() / "res/binaries/pellkin/pellkin");
        lookup.resource_dir = env.root() / "res";
        // Whatever the shell inherited, the companion gets only the app's origin.
        env.set("ALLOWED_ORIGINS", "*");
    }
    // Ends the companion while the temporary folders still exist, since members are destroyed only
    // after this body. The child is empty when no start succeeded, and a failed kill is ignored.
    ~CompanionFixture() {
        state.child.with_lock([](auto& child) {
            if (child) (void)child->kill();
        });
    }
    /// The stored companion's process id.
    int child_pid() {
        return state.child.with_lock([](auto& child) { return child->pid(); });
    }
    // The name is derived from the clock at the moment of the call.
    fs::path log_file() const {
        return env.root() / "logs" /
               (tarnwick::sidecar::sidecar_log_stem("pellkin", std::chrono::system_clock::now()) + ".log");
    }
    // A refused connection and any status other than 200 both give false, so this can be polled
    // while the companion is still starting.
    bool healthy(std::uint16_t port) const {
        auto answer = test_support::local_get("http://127.0.0.1:" + std::to_string(port) + "/health");
        return answer && answer->status == 200;
    }
};

TEST(StartPellkin, StartsTheCompanionWithItsLogAndReusesIt) {
    CompanionFixture f;
    // One capture spans both starts, so the "spawned" and "already running" messages are found in
    // the same text.
    testing::internal::CaptureStdout();
    auto port = tarnwick::pellkin_child::start_pellkin(f.state, f.lookup, f.env.root() / "logs");
    ASSERT_TRUE(port) << port.error();
    ASSERT_TRUE(eventually([&] { return f.healthy(*port); }));
    const int pid = f.child_pid();
    EXPECT_EQ(f.state.url.get(), "http://127.0.0.1:" + std::to_string(*port));

    auto again = tarnwick::pellkin_child::start_pellkin(f.state, f.lookup, f.env.root() / "logs");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *port);
    // An equal port alone would not prove reuse; the unchanged process id does.
    EXPECT_EQ(f.child_pid(), pid);
    EXPECT_NE(out.find("[tarnwick] Pellkin already running on port " + std::to_string(*port) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("[tarnwick] Pellkin process spawned (PID: " + std::to_string(pid) + ")\n"),
              std::string::npos);

    const std::string log = test_support::read_text(f.log_file());
    // The fixture had put "*" into the inherited environment, so this line shows that the start
    // replaced it.
    EXPECT_NE(log.find("ALLOWED_ORIGINS=tarnwick://app\n"), std::string::npos) << log;
    EXPECT_NE(log.find("companion stand-in starting on 127.0.0.1:" + std::to_string(*port)),
              std::string::npos);
}

TEST(StartPellkin, AnEndedCompanionIsReplacedOnANewPort) {
    CompanionFixture f;
    testing::internal::CaptureStdout();
    auto first = tarnwick::pellkin_child::start_pellkin(f.state, f.lookup, f.env.root() / "logs");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(eventually([&] { return f.healthy(*first); }));
    const int first_pid = f.child_pid();
    // The process is killed behind the back of start_pellkin: the state still holds the old child,
    // which is the situation the second start has to recognise.
    ASSERT_TRUE(f.state.child.with_lock([](auto& child) { return child->kill(); }));
    // Without this wait the second start could still find the old process running and reuse it.
    ASSERT_TRUE(eventually([&] { return !test_support::alive(first_pid); }));
    auto second = tarnwick::pellkin_child::start_pellkin(f.state, f.lookup, f.env.root() / "logs");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(second) << second.error();
    // The system may hand out the same free port again; what counts is the new process.
    EXPECT_NE(f.child_pid(), first_pid);
    EXPECT_NE(out.find("has ended, starting a new one"), std::string::npos) << out;
    EXPECT_TRUE(eventually([&] { return f.healthy(*second); }));
}

TEST(StartPellkin, WithoutALogFolderTheOutputIsDiscarded) {
    CompanionFixture f;
    // A regular file stands where the parent folder should be, so "plain/logs" cannot be created.
    std::ofstream(f.env.root() / "plain") << "x";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto port = tarnwick::pellkin_child::start_pellkin(f.state, f.lookup, f.env.root() / "plain/logs");
    // Reading the captures ends them. This happens before the assertion so that a failing start
    // does not leave the streams redirected for later tests.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(port) << port.error();
    EXPECT_TRUE(eventually([&] { return f.healthy(*port); }));
}

TEST(StartPellkin, NoProgramIsRefused) {
    test_support::TempEnv env;
    PellkinState state;
    // The development flag is on, so both folders are searched and neither holds the program.
    auto port = tarnwick::pellkin_child::start_pellkin(
        state, PellkinLookup{env.root() / "res", env.root(), true}, env.root() / "logs");
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), "Pellkin binary not found");
    // A refused start must not leave a URL that a later call could take for a running companion.
    EXPECT_FALSE(state.url.get());
}

TEST(FindPellkinProgram, TheResourceFolderComesFirstAndTheWorkingFolderOnlyInDevelopment) {
    struct Case {
        const char* what;
        bool in_resources;
        bool in_cwd;
        bool development;
        const char* found;  // "res", "cwd" or nullptr
    };
    const Case cases[] = {
        {"resource folder only", true, false, false, "res"},
        {"both: resources win", true, true, true, "res"},
        {"working folder, development build", false, true, true, "cwd"},
        {"working folder, release build", false, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempEnv env;
        const auto res = env.root() / "res/binaries/pellkin/pellkin";
        const auto cwd = env.root() / "cwd/binaries/pellkin/pellkin";
        // Places the program only in the folders this case asks for; the other path does not even
        // get its parent folders.
        for (const auto& [wanted, path] : {std::pair{c.in_resources, res}, std::pair{c.in_cwd, cwd}}) {
            if (!wanted) continue;
            fs::create_directories(path.parent_path());
            // Creates an empty file without execute permission, which is enough here because the
            // lookup does not start the program.
            std::ofstream(path) << "";
        }
        const auto found = tarnwick::pellkin_child::find_pellkin_program(
            PellkinLookup{env.root() / "res", env.root() / "cwd", c.development});
        if (c.found == nullptr) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            EXPECT_EQ(found, std::string(c.found) == "res" ? res : cwd);
        }
    }
}

TEST(PortOfStoredUrl, TakesThePortAfterThePrefix) {
    using tarnwick::pellkin_child::port_of_stored_url;
    // Trailing slashes after the digits are ignored, and the next line shows that a leading plus
    // sign is accepted.
    EXPECT_EQ(port_of_stored_url("http://127.0.0.1:4000//"), 4000);
    EXPECT_EQ(port_of_stored_url("http://127.0.0.1:+4000"), 4000);
    EXPECT_EQ(port_of_stored_url("http://127.0.0.1:/"), std::nullopt);
    // 70000 does not fit into a 16-bit port, whose largest value is 65535.
    EXPECT_EQ(port_of_stored_url("http://127.0.0.1:70000"), std::nullopt);
    // The prefix is compared as text, so another name for the same machine is not accepted.
    EXPECT_EQ(port_of_stored_url("http://localhost:4000"), std::nullopt);
}

}  // namespace
