/*
 * Copies the shipped plugins from the resource folder into the user's plugins folder and reports
 * each stage. init_plugins creates the target, picks a source among the candidates, copies its
 * entries one by one and finally lists the target. Only a failure to resolve or create the plugins
 * folder is returned as an error; a missing source or an unreadable listing still ends in success.
 * Stages go to the log through PluginsLog, while listings and copy outcomes are printed to
 * standard output.
 */
#include "plugins/shipped_plugins.hpp"

#include <memory>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "common/console.hpp"
#include "skills/console_lines.hpp"
#include "skills/skill_fs.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::plugins {

namespace fs = std::filesystem;
using skills::quoted_form;
using skills::quoted_path;

namespace {

// Info records under the plugins target, through the application log's own sinks and level.
class PluginsLog {
  public:
    PluginsLog() {
        auto base = spdlog::default_logger();
        // Shares the default logger's sinks but copies its level, so a later level change there
        // does not reach this object. init_plugins builds a new one at each call and so picks up
        // the current settings.
        m_logger = std::make_shared<spdlog::logger>(std::string(log_target), base->sinks().begin(),
                                                    base->sinks().end());
        m_logger->set_level(base->level());
    }
    void info(const std::string& line) const { m_logger->info(line); }

  private:
    std::shared_ptr<spdlog::logger> m_logger;
};

bool is_plain_file(const fs::path& path) {
    std::error_code ignored;
    // Follows symbolic links, and an error counts as "not a plain file", so such an entry is
    // skipped instead of throwing.
    return fs::is_regular_file(path, ignored);
}

}  // namespace

common::status init_plugins(const skills::UserHome& home, const std::optional<fs::path>& resource_dir) {
    const PluginsLog log;
    log.info("[plugins] init_plugins 被调用了！");
    auto plugins_dir = skills::plugins_dir(home);
    if (!plugins_dir) return common::fail(plugins_dir.error());
    if (auto made = skills::create_folders(*plugins_dir); !made) {
        return common::fail(fmt::format("创建插件配置目录失败: {}", made.error()));
    }
    log.info("[plugins] ========== 初始化内置插件 ==========");
    std::vector<fs::path> candidates;
    // Without a resource folder the candidate list stays empty, no source is found, and the call
    // goes straight on to the final listing.
    if (resource_dir) {
        common::print_out(fmt::format("[plugins] app.path().resource_dir(): {}", quoted_path(*resource_dir)));
        candidates = {*resource_dir / "resources" / "plugins", *resource_dir / "plugins"};
    }
    common::print_out(fmt::format("[plugins] plugins_config_dir: {}", quoted_path(*plugins_dir)));

    std::optional<fs::path> source;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool present = skills::path_exists(candidates[i]);
        log.info(
            fmt::format("[plugins] 备选路径{}: {} exists={}", i + 1, quoted_path(candidates[i]), present));
        // The loop goes on after a match so that each candidate is logged, but the first one
        // present is kept: when both exist, resources/plugins wins over plugins.
        if (present && !source) source = candidates[i];
    }

    if (!source) {
        log.info("[plugins] 错误: 没有找到安装包中的 plugins 目录!");
    } else {
        log.info(fmt::format("[plugins] 使用路径: {}", quoted_path(*source)));
        log.info("[plugins] 安装包中的 plugins:");
        if (auto entries = skills::list_folder(*source)) {
            for (const auto& entry : *entries) {
                common::print_out(fmt::format("[plugins]   - {} (is_dir={})", quoted_form(entry.name),
                                              skills::is_folder(*source / entry.name)));
            }
        }
        // Listed again: the copy goes by what is there now.
        if (auto entries = skills::list_folder(*source)) {
            for (const auto& entry : *entries) {
                // A name that is not valid UTF-8 was still shown in the listing above, but it is
                // not copied.
                if (!skills::is_valid_utf8(entry.name)) continue;
                const fs::path from = *source / entry.name;
                // The target keeps the entry's name, and no step here deletes anything: what the
                // user's folder holds without a shipped counterpart stays.
                const fs::path to = *plugins_dir / entry.name;
                log.info(fmt::format("[plugins] 复制 {} -> {}", quoted_form(entry.name), quoted_path(to)));
                // An entry that is neither a folder nor a plain file, such as a socket, gets its
                // log record above but no copy and no outcome line.
                if (skills::is_folder(from)) {
                    if (auto copied = skills::copy_dir_recursive(from, to)) {
                        common::print_out("[plugins]   目录复制成功");
                    } else {
                        common::print_out(fmt::format("[plugins]   目录复制失败: {}", copied.error()));
                    }
                } else if (is_plain_file(from)) {
                    if (auto copied = skills::copy_file_content(from, to)) {
                        common::print_out("[plugins]   文件复制成功");
                    } else {
                        common::print_out(fmt::format("[plugins]   文件复制失败: {}", copied.error()));
                    }
                }
            }
        }
    }

    log.info("[plugins] ========== 验证复制结果 ==========");
    log.info("[plugins] plugins_config_dir 内容:");
    // Informative only: neither the contents nor a failed listing changes the result.
    if (auto entries = skills::list_folder(*plugins_dir)) {
        for (const auto& entry : *entries) {
            common::print_out(fmt::format("[plugins]   - {} (is_dir={})", quoted_form(entry.name),
                                          skills::is_folder(*plugins_dir / entry.name)));
        }
    }
    return {};
}

}  // namespace tarnwick::plugins
