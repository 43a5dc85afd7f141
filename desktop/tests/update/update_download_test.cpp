/*
 * Runs download_installer against a local test server and checks the saved file, the progress
 * reports, the log lines and the error texts. The server and its routes are shared by the suite,
 * while each test gets its own downloads folder. Tests go through run(), which wires the callbacks
 * and the logger to a Capture that is inspected after the call returns. Failure cases also list
 * the folder, so a left-over partial file is noticed.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "common/file_io.hpp"
#include "support/temp_env.hpp"
#include "support/test_server.hpp"
#include "update/update_download.hpp"

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a repeatable text whose letters step by 7 modulo 26: a, h, o, v, c and so on. Since 7 and
// 26 share no factor, 26 different letters pass before the pattern repeats, so lost or swapped
// blocks are likely to show in a comparison.
std::string payload_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

const std::string file_bytes = payload_of(300'000);

// One download with its reports and log lines captured.
struct Capture {
    std::vector<DownloadProgress> progress;
    std::vector<DownloadProgress> finished;
    // The log sink in run() writes into this stream by reference, so the Capture must live as long
    // as the download that uses it.
    std::ostringstream log_text;
};

class DownloadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new test_support::TempEnv;
        // Routes with a content-length give the download a known total; the chunked ones do not.
        // /stall.exe and /cut.exe both promise 100 bytes and send 5: the first then keeps the
        // connection open, the second closes it.
        const json routes = {
            {"/dl/Tarnwick_1.6.0_x64-setup.exe",
             {{"status", 200},
              {"headers", {{"content-length", std::to_string(file_bytes.size())}}},
              {"body", file_bytes}}},
            {"/dl/chunked", {{"status", 200}, {"chunks", {"abc", "defg", "hi"}}, {"chunk_delay_ms", 20}}},
            {"/r1", {{"status", 302}, {"headers", {{"location", "/r2"}}}}},
            {"/r2", {{"status", 301}, {"headers", {{"location", "/dl/Tarnwick_1.6.0_x64-setup.exe"}}}}},
            {"/to-plain", {{"status", 302}, {"headers", {{"location", "http://localhost:1/x.exe"}}}}},
            {"/stall.exe",
             {{"status", 200}, {"headers", {{"content-length", "100"}}}, {"body", "short"}, {"hold", true}}},
            {"/cut.exe",
             {{"status", 200}, {"headers", {{"content-length", "100"}}}, {"body", "short"}, {"close", true}}},
            {"/slow.exe", {{"status", 200}, {"chunks", {"a", "b", "c", "d", "e"}}, {"chunk_delay_ms", 300}}},
        };
        server = new test_support::TestServer(folder->root() / "server", routes);
    }
    static void TearDownTestSuite() {
        // The server's root lies inside the folder, so the server goes first.
        delete server;
        delete folder;
    }

    // Sets the path without creating the folder, so a download has to create it itself.
    void SetUp() override { downloads = env.root() / "data" / "downloads"; }

    // Performs one download on the calling thread and returns its result. The options refer to the
    // capture and the fixture, and both outlive the call.
    common::result<fs::path> run(const std::string& url, Capture& capture,
                                 long stall_ms = default_stall_timeout_ms) {
        DownloadOptions options;
        options.downloads_dir = [this] { return common::result<fs::path>(downloads); };
        options.stall_timeout_ms = stall_ms;
        options.on_progress = [&](const DownloadProgress& p) { capture.progress.push_back(p); };
        options.on_finished = [&](const DownloadProgress& p) { capture.finished.push_back(p); };
        options.logger = std::make_shared<spdlog::logger>(
            "download-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(capture.log_text));
        return download_installer(url, options);
    }

    // A folder that does not exist yet counts as empty. Directory order is unspecified, so
    // comparing the result with a fixed list suits at most one entry.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ignored;
        if (!fs::exists(downloads)) return out;
        for (const auto& entry : fs::directory_iterator(downloads, ignored))
            out.push_back(entry.path().filename());
        return out;
    }

    static test_support::TempEnv* folder;
    static test_support::TestServer* server;
    test_support::TempEnv env;
    fs::path downloads;
};

test_support::TempEnv* DownloadTest::folder = nullptr;
test_support::TestServer* DownloadTest::server = nullptr;

TEST_F(DownloadTest, KnownLengthReportsEachWholePercentThenFinishes) {
    Capture capture;
    auto target = run(server->url("/dl/Tarnwick_1.6.0_x64-setup.exe?sig=1"), capture);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, downloads / "Tarnwick_1.6.0_x64-setup.exe");
    EXPECT_EQ(common::read_file(*target).value(), file_bytes);
    EXPECT_EQ(names(), std::vector<std::string>{"Tarnwick_1.6.0_x64-setup.exe"});

    ASSERT_FALSE(capture.progress.empty());
    double last = 0;
    for (const auto& p : capture.progress) {
        EXPECT_EQ(p.total, file_bytes.size());
        // One percent of this file is 3000 bytes, so a report needs at least that much new data
        // since the last one. The report at 100 is exempt, because the remainder may be smaller.
        EXPECT_TRUE(p.percentage >= 100.0 || p.percentage - last >= 1.0) << p.percentage;
        last = p.percentage;
    }
    // Steps of at least one point from 0 to 100 allow 100 reports; the bound leaves room for one
    // more at the end.
    EXPECT_LE(capture.progress.size(), 101u);
    EXPECT_EQ(capture.progress.back().percentage, 100.0);
    ASSERT_EQ(capture.finished.size(), 1u);
    EXPECT_EQ(capture.finished[0].downloaded, file_bytes.size());
    EXPECT_EQ(capture.finished[0].total, file_bytes.size());
    EXPECT_EQ(capture.finished[0].percentage, 100.0);
    EXPECT_NE(capture.log_text.str().find("[更新] 文件大小: 300000 bytes"), std::string::npos);
    // The query of a pre-signed link is its credential: the log names the file without it.
    EXPECT_NE(capture.log_text.str().find(
                  "[更新] 开始下载更新包: " + server->url("/dl/Tarnwick_1.6.0_x64-setup.exe") + "\n"),
              std::string::npos);
    EXPECT_EQ(capture.log_text.str().find("sig=1"), std::string::npos);

    const auto keys = to_json(capture.finished[0]);
    // The text comparison fixes the key order and keeps the percentage a floating-point number,
    // 100.0 and not 100.
    EXPECT_EQ(keys.dump(), R"({"downloaded":300000,"total":300000,"percentage":100.0})");
    // The request asks for the bytes as they are stored.
    EXPECT_FALSE(server->events("request").back()["headers"].contains("accept-encoding"));
}

TEST_F(DownloadTest, UnknownLengthSendsOnlyTheFinalReport) {
    Capture capture;
    auto target = run(server->url("/dl/chunked"), capture);
    ASSERT_TRUE(target) << target.error();
    // The last part of the URL has no extension, so ".exe" is added.
    EXPECT_EQ(target->filename(), "chunked.exe");
    EXPECT_EQ(common::read_file(*target).value(), "abcdefghi");
    EXPECT_TRUE(capture.progress.empty());
    ASSERT_EQ(capture.finished.size(), 1u);
    // The chunks hold 3, 4 and 2 bytes. With no length announced, the final total is the number of
    // bytes received.
    EXPECT_EQ(capture.finished[0].downloaded, 9u);
    EXPECT_EQ(capture.finished[0].total, 9u);
    EXPECT_EQ(capture.finished[0].percentage, 100.0);
}

TEST_F(DownloadTest, FollowsRedirectsAndReplacesAnEarlierFile) {
    fs::create_directories(downloads);
    // The name comes from the requested address, /r1, and not from the redirect target, so this
    // old file is the one to be replaced.
    std::ofstream(downloads / "r1.exe") << "old";
    Capture capture;
    auto target = run(server->url("/r1"), capture);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(common::read_file(downloads / "r1.exe").value(), file_bytes);
    EXPECT_NE(capture.log_text.str().find("[更新] 删除旧文件: " + (downloads / "r1.exe").string()),
              std::string::npos);
}

TEST_F(DownloadTest, FailuresCarryTheirTextsAndLeaveNoFile) {
    struct Case {
        std::string url;
        std::string error_prefix;
        long stall_ms;
    };
    // /to-plain starts at an accepted address and fails at its redirect, which shows that the
    // address rule is applied to each hop and not just to the first. The short limit for
    // /stall.exe keeps the test quick. Where the rest of the message depends on the network layer,
    // just the prefix is compared.
    const Case cases[] = {
        {server->url("/missing.exe"), "下载失败，状态码: 404 Not Found", default_stall_timeout_ms},
        {"http://example.test/a.exe", "连接服务器失败: 下载地址必须使用 https", default_stall_timeout_ms},
        {server->url("/to-plain"), "连接服务器失败: 下载地址必须使用 https", default_stall_timeout_ms},
        {server->url("/stall.exe"), "读取数据失败: no data received for 1000 ms", 1000},
        {server->url("/cut.exe"), "读取数据失败: ", default_stall_timeout_ms},
        {"http://127.0.0.1:1/a.exe", "连接服务器失败: ", default_stall_timeout_ms},
    };
    for (const Case& c : cases) {
        Capture capture;
        auto target = run(c.url, capture, c.stall_ms);
        ASSERT_FALSE(target) << c.url;
        EXPECT_TRUE(target.error().starts_with(c.error_prefix)) << c.url << ": " << target.error();
        // The list covers ".part" files too, so a broken transfer must also clear away what it had
        // written.
        EXPECT_EQ(names(), std::vector<std::string>{}) << c.url;
        EXPECT_TRUE(capture.finished.empty());
    }
}

TEST_F(DownloadTest, SecondDownloadOfTheSameNameIsRefused) {
    Capture first_capture;
    // If an assertion below returns early, the future is destroyed before first_capture, and its
    // destructor waits for the download. Declaring them the other way round would let the thread
    // write into a dead object.
    auto first = std::async(std::launch::async, [&] { return run(server->url("/slow.exe"), first_capture); });
    // Wait until the first one writes its ".part" file.
    for (int i = 0; i < 400 && !fs::exists(downloads / "slow.exe.part"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The five chunks come 300 ms apart, which leaves the second request time to arrive while the
    // first still runs.
    ASSERT_TRUE(fs::exists(downloads / "slow.exe.part"));
    Capture second_capture;
    auto second = run(server->url("/slow.exe"), second_capture);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "创建文件失败: 同名安装包正在下载");
    auto finished = first.get();
    ASSERT_TRUE(finished) << finished.error();
    // The refused attempt must not have disturbed the running one: its file is complete.
    EXPECT_EQ(common::read_file(*finished).value(), "abcde");
}

}  // namespace
}  // namespace tarnwick::update
