#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/async_runtime.hpp"
#include "support/children.hpp"
#include "support/temp_env.hpp"

namespace {

using platform::ChildEvent;
using platform::ChildProcess;
using platform::SpawnOptions;
using platform::StdioSpec;
using test_support::alive;
using test_support::eventually;

SpawnOptions standin(const std::filesystem::path& record) {
    SpawnOptions options;
    options.program = test_support::engine_standin();
    options.args = {"serve", "--port", "0", "--print-logs"};
    options.env_changes = {{"STANDIN_ENGINE_RECORD", record.string()}};
    options.out = StdioSpec::pipe();
    options.err = StdioSpec::pipe();
    return options;
}

TEST(ChildProcess, LeadsItsOwnGroupAndKeepsOnlyItsStandardDescriptors) {
    test_support::TempEnv env;
    // A descriptor of ours without close-on-exec must not reach the child.
    const int leaked = ::dup(1);
    auto child = ChildProcess::spawn(standin(env.tmp() / "record.json"));
    ASSERT_TRUE(child) << child.error();
    const auto record = test_support::wait_for_json(env.tmp() / "record.json");
    ::close(leaked);
    EXPECT_EQ(record["pid"], (*child)->pid());
    // A group id equal to the process id means that the child leads its own group, so signalling
    // that group does not reach the test process.
    EXPECT_EQ(record["pgid"], (*child)->pid());
    EXPECT_EQ(record["fds"], nlohmann::json::array({0, 1, 2}));
    EXPECT_TRUE((*child)->is_running());
    ASSERT_TRUE((*child)->kill());
    // kill() does not promise that the process has already ended when it returns, so the end is
    // polled for.
    EXPECT_TRUE(eventually([&] { return !(*child)->is_running(); }));
}

TEST(ChildProcess, KillTakesTheGrandchildToo) {
    test_support::TempEnv env;
    auto options = standin(env.tmp() / "record.json");
    options.env_changes.emplace_back("STANDIN_ENGINE_GRANDCHILD", "1");
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    const auto record = test_support::wait_for_json(env.tmp() / "record.json");
    const int grandchild = record["grandchild_pid"];
    // Makes sure that the grandchild was really running; otherwise the check after the kill would
    // pass without proving anything.
    ASSERT_TRUE(alive(grandchild));
    ASSERT_TRUE((*child)->kill());
    EXPECT_TRUE(eventually([&] { return !(*child)->is_running(); }));
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
    // Once reaped, a second kill leaves the (possibly reused) group alone.
    EXPECT_TRUE((*child)->kill());
}

TEST(ChildProcess, ReportsTheExitAtOnceWhileAGrandchildHoldsThePipes) {
    test_support::TempEnv env;
    auto options = standin(env.tmp() / "record.json");
    options.env_changes.emplace_back("STANDIN_ENGINE_GRANDCHILD", "1");
    // The child ends by itself after 200 ms while the grandchild lives on with the inherited pipe
    // ends.
    options.env_changes.emplace_back("STANDIN_ENGINE_EXIT_AFTER_MS", "200");
    options.env_changes.emplace_back("STANDIN_ENGINE_OUTPUT", "1");
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();

    // The callbacks run on the runtime's threads, so the mutex guards both events and ended. All
    // of them are declared before the runtime, so they outlive it even when an assertion returns
    // early.
    std::mutex mutex;
    std::vector<ChildEvent> events;
    bool ended = false;
    tarnwick::base::AsyncRuntime runtime(2);
    platform::watch_child(
        runtime.io(), **child,
        [&](const ChildEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        },
        [&] {
            std::lock_guard lock(mutex);
            ended = true;
        });
    // Takes the lock anew for each poll, so the callbacks can add events in between.
    const auto terminated = [&] {
        std::lock_guard lock(mutex);
        for (const auto& event : events) {
            if (event.kind == ChildEvent::Kind::terminated) return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(terminated));
    const auto record = test_support::wait_for_json(env.tmp() / "record.json");
    const int grandchild = record["grandchild_pid"];
    {
        std::lock_guard lock(mutex);
        // The grandchild keeps both pipes open: the stream has not ended.
        EXPECT_FALSE(ended);
        // The list cannot be empty, because a terminated event has just been seen. Its being last
        // shows that the lines already written were delivered before it.
        const auto& last = events.back();
        EXPECT_EQ(last.kind, ChildEvent::Kind::terminated);
        // A normal exit sets the code and leaves the signal empty.
        EXPECT_EQ(last.status.code, 3);
        EXPECT_EQ(last.status.signal, std::nullopt);
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (event.kind == ChildEvent::Kind::stdout_line) out.push_back(event.text);
        }
        ASSERT_FALSE(out.empty());
        // The three bytes are U+FFFD in UTF-8, the replacement character put in place of input
        // that is not valid UTF-8.
        EXPECT_EQ(out.front(), "invalid bytes: \xEF\xBF\xBD( end");
    }
    ::kill(grandchild, SIGKILL);
    // With the grandchild gone the last write ends are closed, so both pipes reach their end and
    // the second callback can run.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return ended;
    }));
    runtime.stop();
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
    test_support::TempEnv env;
    // Orphans come to us, so the stand-in can be reaped and its end observed without races.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // A process in between does the spawning, so that it can be killed without ending the test
    // itself.
    const pid_t intermediate = ::fork();
    ASSERT_GE(intermediate, 0);
    if (intermediate == 0) {
        ::close(report[0]);
        auto child = ChildProcess::spawn(standin(env.tmp() / "record.json"));
        // A failed spawn is reported as -1, which the parent's check for a positive id turns into
        // a test failure.
        const int pid = child ? (*child)->pid() : -1;
        (void)!::write(report[1], &pid, sizeof pid);
        // The forked copy must never return into the test framework; it waits here until it is
        // killed.
        for (;;) ::pause();
    }
    ::close(report[1]);
    int standin_pid = -1;
    // Blocks until the id has been written. The parent's own write end is closed first, so a child
    // that died early would give a short read instead of a hang.
    ASSERT_EQ(::read(report[0], &standin_pid, sizeof standin_pid), static_cast<ssize_t>(sizeof standin_pid));
    ::close(report[0]);
    ASSERT_GT(standin_pid, 0);
    test_support::wait_for_json(env.tmp() / "record.json");
    ASSERT_TRUE(alive(standin_pid));

    ::kill(intermediate, SIGKILL);
    ::waitpid(intermediate, nullptr, 0);
    // The orphan is handed to this process and stays a zombie until it is reaped, so each poll
    // first tries to collect it without blocking.
    EXPECT_TRUE(eventually([&] {
        ::waitpid(standin_pid, nullptr, WNOHANG);
        return !alive(standin_pid);
    }));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, MissingProgramIsAnError) {
    SpawnOptions options;
    options.program = "/nonexistent/engine";
    auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child);
    // The failure to execute the program comes back from spawn() itself as error 2, not as a child
    // that ends at once.
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(LineSplitter, CutsAtLineFeedsAcrossChunks) {
    platform::LineSplitter splitter;
    // The carriage return before the line feed is dropped, and "tw" is held back until the rest of
    // its line arrives.
    EXPECT_EQ(splitter.feed("one\r\ntw"), std::vector<std::string>{"one"});
    // The held "tw" and the new "o" form "two"; the empty line is reported as well, and "three"
    // waits for more input.
    EXPECT_EQ(splitter.feed("o\n\nthree"), (std::vector<std::string>{"two", ""}));
    // finish() hands out an unterminated last line once; after that nothing is left.
    EXPECT_EQ(splitter.finish(), "three");
    EXPECT_EQ(splitter.finish(), std::nullopt);
}

}  // namespace
