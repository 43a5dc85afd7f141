#include "framework/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_env.hpp"

namespace {

constexpr std::string_view identifier = "com.example.single-instance-test";

TEST(SingleInstance, ASecondCheckHandsItsArgumentsToTheFirst) {
    test_support::TempEnv env;
    auto first = framework::check_single_instance(identifier, {{"a"}, "/first"});
    ASSERT_EQ(first.kind, framework::InstanceCheck::Kind::first);
    ASSERT_TRUE(first.instance);

    std::mutex lock;
    std::condition_variable arrived;
    std::optional<framework::HandOver> received;
    first.instance->on_hand_over([&](framework::HandOver hand_over) {
        std::lock_guard guard(lock);
        received = std::move(hand_over);
        arrived.notify_all();
    });

    auto second =
        framework::check_single_instance(identifier, {{"--flag", "file with spaces.txt"}, "/second"});
    EXPECT_EQ(second.kind, framework::InstanceCheck::Kind::handed_over);
    EXPECT_FALSE(second.instance);
    std::unique_lock guard(lock);
    arrived.wait_for(guard, std::chrono::seconds(10), [&] { return received.has_value(); });
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, (std::vector<std::string>{"--flag", "file with spaces.txt"}));
    EXPECT_EQ(received->cwd, "/second");
}

TEST(SingleInstance, TheLockAndSocketLiveInTheRuntimeFolderOnlyForTheUser) {
    test_support::TempEnv env;
    const auto runtime = env.root() / "runtime";
    auto first = framework::check_single_instance(identifier, {});
    ASSERT_EQ(first.kind, framework::InstanceCheck::Kind::first);
    const auto paths = framework::instance_paths(identifier);
    EXPECT_EQ(paths.lock, runtime / "com.example.single-instance-test.lock");
    EXPECT_EQ(paths.socket, runtime / "com.example.single-instance-test.sock");
    EXPECT_EQ(std::filesystem::status(paths.socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    first.instance.reset();
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
    // Released: the next launch is the instance again.
    EXPECT_EQ(framework::check_single_instance(identifier, {}).kind, framework::InstanceCheck::Kind::first);

    env.set("XDG_RUNTIME_DIR", std::nullopt);
    const auto fallback = framework::instance_paths(identifier);
    EXPECT_EQ(fallback.lock.parent_path(), env.tmp());
    EXPECT_NE(fallback.lock.filename().string().find(std::to_string(::getuid())), std::string::npos);
}

TEST(SingleInstance, ALockHeldByAnInstanceThatNeverAnswersLetsTheLaunchRunAlone) {
    test_support::TempEnv env;
    const auto paths = framework::instance_paths(identifier);
    const int held = ::open(paths.lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // Still starting: no socket yet.
    EXPECT_EQ(framework::check_single_instance(identifier, {}).kind,
              framework::InstanceCheck::Kind::unanswered);

    // Listening, but never answering.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths.socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    EXPECT_EQ(framework::check_single_instance(identifier, {}).kind,
              framework::InstanceCheck::Kind::unanswered);
    ::close(silent);
    ::close(held);
}

}  // namespace
