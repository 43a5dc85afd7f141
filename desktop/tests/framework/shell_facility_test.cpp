// `shell|spawn` as the page meets it: a real sidecar started beside a fake shell executable.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "framework/facilities/shell_facility.hpp"
#include "support/facility_harness.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

bool eventually_true(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Gone for good: a zombie still answers signal 0, so this also says the child was reaped.
bool process_gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Ended, reaped or not: a grandchild is reaped by whoever adopts it, which may take its time.
bool process_ended(int pid) {
    if (process_gone(pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

struct Report {
    int pid = 0;
    int grandchild = 0;
    std::vector<int> descriptors;
};

Report read_report(const fs::path& folder, int pid) {
    const fs::path path = folder / ("report-" + std::to_string(pid) + ".txt");
    EXPECT_TRUE(eventually_true([&] { return fs::exists(path); })) << path;
    std::ifstream in(path);
    Report report;
    in >> report.pid >> report.grandchild;
    for (int fd = 0; in >> fd;) report.descriptors.push_back(fd);
    return report;
}

struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Runtime() {
        work.reset();
        io.stop();
        thread.join();
    }
};

TEST(ShellSpawn, SidecarGetsOnlyTheStandardStreamsIsReapedAndItsGroupEndsWithTheShell) {
    test_support::TempEnv env;
    const fs::path sidecars = env.root() / "binaries";
    fs::create_directories(sidecars);
    fs::copy_file(TARNWICK_BINARY_DIR "/desktop/tests/descriptor_report", sidecars / "engine");

    // Descriptors a shell holds without close-on-exec: a pipe and a listening socket.
    int leaky_pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(leaky_pipe), 0);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    Runtime runtime;
    auto children = std::make_shared<framework::SpawnedChildren>(runtime.io);
    test_support::FacilityHarness shell(framework::make_shell_facility(sidecars, children));

    // The page names the sidecar by its declared path; only the file name counts.
    const auto first = shell.call("spawn", {{"program", "binaries/engine"}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    const int first_pid = first.value.get<int>();
    const Report report = read_report(sidecars, first_pid);
    EXPECT_EQ(report.pid, first_pid);
    EXPECT_EQ(report.descriptors, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(::getpgid(first_pid), first_pid);
    EXPECT_EQ(::getpgid(report.grandchild), first_pid);

    // A child that ends on its own is reaped by the runtime.
    const auto second = shell.call("spawn", {{"program", "binaries/engine"}});
    ASSERT_TRUE(second.ok) << second.value.dump();
    const int second_pid = second.value.get<int>();
    const Report second_report = read_report(sidecars, second_pid);
    std::ofstream(sidecars / ("release-" + std::to_string(second_pid))).put('\n');
    EXPECT_TRUE(eventually_true([&] { return process_gone(second_pid); }));
    ::kill(second_report.grandchild, SIGKILL);

    // The shell ends: the running child's whole group goes with it.
    children->end_all();
    EXPECT_TRUE(eventually_true([&] { return process_gone(first_pid); }));
    EXPECT_TRUE(eventually_true([&] { return process_ended(report.grandchild); }));

    // A sidecar that cannot be started is refused with the system's reason.
    const auto missing = shell.call("spawn", {{"program", "binaries/absent"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.dump().find("No such file or directory"), std::string::npos)
        << missing.value.dump();

    ::close(leaky_pipe[0]);
    ::close(leaky_pipe[1]);
    ::close(listener);
}

}  // namespace
