/*
 * Runs init_plugins against temporary home and resource folders and compares three results: the
 * lines on stdout, the log records and the files that land in the plugins folder. ShippedPlugins
 * lays out the source entries and the obstacles at the destination, while RecordingLog swaps the
 * default spdlog logger for one that keeps records in memory. Stdout is captured anew for each
 * call, but the log keeps growing for as long as its RecordingLog lives, so tests with several
 * calls must allow for earlier records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "plugins/shipped_plugins.hpp"
#include "skills/skill_tree.hpp"

namespace tarnwick::plugins {
namespace {

using skills_test::CapturedStdout;
using skills_test::read_file;
using skills_test::SkillsHome;
using skills_test::write_file;
namespace fs = std::filesystem;

// Collects "<target>|<message>" of every record while the test runs; the default logger is restored after.
class RecordingLog {
  public:
    // The old logger is fetched in the initialiser, before the body replaces it; otherwise the
    // destructor would have nothing to restore.
    RecordingLog() : m_previous(spdlog::default_logger()) {
        m_sink = std::make_shared<Sink>();
        auto logger = std::make_shared<spdlog::logger>("", m_sink);
        // Debug and trace records are dropped, so the exact record counts below cover info and
        // above.
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    ~RecordingLog() { spdlog::set_default_logger(m_previous); }
    // Returns a copy made under the lock, so a caller can search it while logging goes on.
    std::vector<std::string> records() const {
        std::lock_guard lock(m_sink->mutex);
        return m_sink->records;
    }

  private:
    // base_sink already holds its own protected mutex around sink_it_. The second mutex here is
    // one that records() can lock too.
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex mutex;
        std::vector<std::string> records;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(this->mutex);
            // The log message only views its text, so name and payload are copied into a string.
            // Taking the raw payload also keeps timestamps and level out of the comparison.
            records.push_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + "|" +
                              std::string(msg.payload.begin(), msg.payload.end()));
        }
        void flush_() override {}
    };
    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<Sink> m_sink;
};

std::string q(const fs::path& path) {
    return "\"" + path.string() + "\"";
}
std::string rec(const std::string& message) {
    return std::string(log_target) + "|" + message;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feed, and a final line feed adds no empty last element.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The base class is built first, so env and plugins() are ready for the members and the
// constructor body. resources must stay declared before source, which is derived from it.
struct ShippedPlugins : SkillsHome {
    fs::path resources = env.root() / "app";
    fs::path source = resources / "resources/plugins";
    ShippedPlugins() {
        write_file(source / "p1/README.md", "readme");
        write_file(source / "p1/sub/x.txt", "x");
        write_file(source / "blocked.txt", "cannot land");
        write_file(source / "other.txt", "lands");
        // A link whose target does not exist: it is listed with is_dir=false and must not appear
        // at the destination.
        fs::create_symlink("missing-target", source / "broken");
        fs::create_directories(plugins() / "blocked.txt");  // a folder in the way of a file copy
        write_file(plugins() / "user-own.txt", "stays");
    }
};

TEST(InitPlugins, CopiesEveryEntryAndKeepsGoingAfterAFailure) {
    ShippedPlugins p;
    RecordingLog log;
    // The log outlives both rounds while stdout is captured per round, which is why only the
    // record checks need an offset.
    for (int call = 0; call < 2; ++call) {  // a second call copies again with the same lines
        CapturedStdout out;
        ASSERT_TRUE(init_plugins(p.home, p.resources).has_value());
        const auto printed = lines_of(out.take());
        const auto records = log.records();

        ASSERT_GE(printed.size(), 2u);
        EXPECT_EQ(printed[0], "[plugins] app.path().resource_dir(): " + q(p.resources));
        EXPECT_EQ(printed[1], "[plugins] plugins_config_dir: " + q(p.plugins()));
        // Lines are counted rather than matched by position, because directory iteration has no
        // fixed order.
        const auto count = [&](const std::string& line) {
            return std::count(printed.begin(), printed.end(), line);
        };
        EXPECT_EQ(count("[plugins]   - \"p1\" (is_dir=true)"),
                  2);  // the shipped listing and the verification
        // The dangling link shows up only in the shipped listing and user-own.txt only in the
        // final one, hence one each.
        EXPECT_EQ(count("[plugins]   - \"broken\" (is_dir=false)"), 1);
        EXPECT_EQ(count("[plugins]   - \"user-own.txt\" (is_dir=false)"), 1);
        // Of the four entries, p1 is the one folder that succeeds, other.txt the one file that
        // succeeds, and blocked.txt the one that fails on the folder in its way.
        EXPECT_EQ(count("[plugins]   目录复制成功"), 1);
        EXPECT_EQ(count("[plugins]   文件复制成功"), 1);
        EXPECT_EQ(count("[plugins]   文件复制失败: Is a directory"), 1);

        const std::vector<std::string> head{
            rec("[plugins] init_plugins 被调用了！"),
            rec("[plugins] ========== 初始化内置插件 =========="),
            rec("[plugins] 备选路径1: " + q(p.source) + " exists=true"),
            rec("[plugins] 备选路径2: " + q(p.resources / "plugins") + " exists=false"),
            rec("[plugins] 使用路径: " + q(p.source)),
            rec("[plugins] 安装包中的 plugins:"),
        };
        const std::vector<std::string> tail{rec("[plugins] ========== 验证复制结果 =========="),
                                            rec("[plugins] plugins_config_dir 内容:")};
        // Each call adds 6 head, 4 copy and 2 tail records, 12 in all, so the second call starts
        // at index 12.
        const std::size_t first = static_cast<std::size_t>(call) * (head.size() + 4 + tail.size());
        ASSERT_EQ(records.size(), first + head.size() + 4 + tail.size());
        EXPECT_EQ(std::vector<std::string>(records.begin() + first, records.begin() + first + head.size()),
                  head);
        // The four copy records come in directory order, which is unspecified, so they are sorted
        // before the comparison.
        std::vector<std::string> copies(records.begin() + first + head.size(), records.end() - tail.size());
        std::sort(copies.begin(), copies.end());
        EXPECT_EQ(copies, (std::vector<std::string>{
                              rec("[plugins] 复制 \"blocked.txt\" -> " + q(p.plugins() / "blocked.txt")),
                              rec("[plugins] 复制 \"broken\" -> " + q(p.plugins() / "broken")),
                              rec("[plugins] 复制 \"other.txt\" -> " + q(p.plugins() / "other.txt")),
                              rec("[plugins] 复制 \"p1\" -> " + q(p.plugins() / "p1")),
                          }));
        EXPECT_EQ(std::vector<std::string>(records.end() - tail.size(), records.end()), tail);
    }
    EXPECT_EQ(read_file(p.plugins() / "p1/sub/x.txt"), "x");
    EXPECT_EQ(read_file(p.plugins() / "other.txt"), "lands");
    EXPECT_EQ(read_file(p.plugins() / "user-own.txt"), "stays");
    // symlink_status does not follow the link. Plain exists() would also be false for a copied
    // dangling link and would prove nothing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.plugins() / "broken")));
}

TEST(InitPlugins, WithoutResourcesLogsTheErrorAndSucceeds) {
    SkillsHome h;
    RecordingLog log;
    CapturedStdout out;
    ASSERT_TRUE(init_plugins(h.home, std::nullopt).has_value());
    EXPECT_EQ(out.take(), "[plugins] plugins_config_dir: " + q(h.plugins()) + "\n");
    EXPECT_EQ(
        log.records(),
        (std::vector<std::string>{
            rec("[plugins] init_plugins 被调用了！"), rec("[plugins] ========== 初始化内置插件 =========="),
            rec("[plugins] 错误: 没有找到安装包中的 plugins 目录!"),
            rec("[plugins] ========== 验证复制结果 =========="), rec("[plugins] plugins_config_dir 内容:")}));
    // The plugins folder is created even when there is nothing to copy.
    EXPECT_TRUE(fs::is_directory(h.plugins()));
}

TEST(InitPlugins, FailuresBeforeTheCopy) {
    RecordingLog log;
    // An empty UserHome ends the call right after its first record, before the heading is logged.
    EXPECT_EQ(init_plugins(skills::UserHome{}, std::nullopt).error(), "无法获取用户主目录");
    EXPECT_EQ(log.records(), (std::vector<std::string>{rec("[plugins] init_plugins 被调用了！")}));
    SkillsHome h;
    // A plain file in the place of the plugins folder makes its creation fail, and that error,
    // unlike a failed entry copy, is returned to the caller.
    write_file(h.plugins(), "file");
    EXPECT_EQ(init_plugins(h.home, std::nullopt).error(), "创建插件配置目录失败: File exists");
}

TEST(InitPlugins, PrefersTheResourcesCandidate) {
    ShippedPlugins p;
    // Now both candidates exist. The second is still logged as present, but only the first is
    // copied, with no merging of the two.
    write_file(p.resources / "plugins/second/README.md", "second");
    RecordingLog log;
    CapturedStdout out;
    ASSERT_TRUE(init_plugins(p.home, p.resources).has_value());
    const auto records = log.records();
    EXPECT_NE(std::find(records.begin(), records.end(),
                        rec("[plugins] 备选路径2: " + q(p.resources / "plugins") + " exists=true")),
              records.end());
    EXPECT_TRUE(fs::exists(p.plugins() / "p1"));
    EXPECT_FALSE(fs::exists(p.plugins() / "second"));
}

TEST(InitPlugins, ShippedSamplePlugin) {
    SkillsHome h;
    RecordingLog log;
    CapturedStdout out;
    // Uses the desktop folder of the source tree as the resource folder, so this test needs the
    // real sample plugin on disk.
    ASSERT_TRUE(init_plugins(h.home, fs::path(TARNWICK_SOURCE_DIR) / "desktop").has_value());
    EXPECT_TRUE(fs::exists(h.plugins() / "sample-plugin/README.md"));
    EXPECT_TRUE(fs::exists(h.plugins() / "sample-plugin/config/settings.json"));
}

}  // namespace
}  // namespace tarnwick::plugins
