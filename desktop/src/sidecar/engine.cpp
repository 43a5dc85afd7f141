/*
 * Launches the engine child and carries its output to the console and a log file. start_engine
 * first goes through the skip checks, then needs the port and URL already filled in, resolves the
 * configuration file, spawns the program, stores the handle and hands it to the pump last. The
 * pump's callback writes each event out and, on termination, empties the stored handle, after
 * which a later start_engine call can launch again.
 */
#include "sidecar/engine.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "base/shell_log.hpp"
#include "common/text.hpp"
#include "sidecar/log_records.hpp"

namespace tarnwick::sidecar {

namespace {

std::string trim_lower(const std::string& value) {
    return common::ascii_lower(common::trim(value));
}

// A lossy conversion that leaves the text unchanged had no invalid bytes to replace.
bool is_utf8(const std::string& text) {
    return common::utf8_lossy(text) == text;
}

// The engine logs to standard error, each line led by its level ("INFO service=server ...").
bool is_info_log_line(std::string_view text) {
    // Without a space, find gives npos and the whole text is compared, so a bare "INFO" matches.
    // "INFO service=server" yields "INFO", while "INFORMATION x" yields a different word and does
    // not match.
    const std::string_view level = text.substr(0, text.find(' '));
    return level == "INFO" || level == "DEBUG" || level == "TRACE";
}

}  // namespace

// Case and surrounding blanks do not matter: " Yes " becomes "yes" and counts as on. Other values,
// such as "0" or "enabled", are off.
bool is_skip_switch_on(const std::string& value) {
    const std::string text = trim_lower(value);
    return text == "1" || text == "y" || text == "on" || text == "yes" || text == "true";
}

common::status start_engine(ServerState& server, SidecarState& sidecar, const EngineLaunch& launch) {
    // Only presence is tested, so a variable that is set but empty also skips the launch. Each
    // skip returns success, so the caller cannot tell it from a real start.
    if (utf8_env("TARNWICK_ENGINE_URL")) {
        print_out("[tarnwick] 外部 engine 已配置, skipping sidecar launch");
        return {};
    }
    if (sidecar.has_child()) {
        print_out("[tarnwick] Engine sidecar already running, skip");
        return {};
    }
    if (auto skip = utf8_env("YSTREL_DIAG_ENGINE_SKIP_START"); skip && is_skip_switch_on(*skip)) {
        print_out("[ystrel][diag] YSTREL_DIAG_ENGINE_SKIP_START enabled, skip engine spawn");
        return {};
    }
    // A missing port or URL ends the call here, before the configuration file is touched or a
    // process exists.
    const auto port = server.port.get();
    if (!port) return common::fail("engine 端口未分配");
    const auto url = server.url.get();
    if (!url) return common::fail("server url 未初始化");

    print_out(fmt::format("[tarnwick] Starting engine sidecar on port {}...", *port));
    if (!launch.program_dir)
        return common::fail(fmt::format("创建 sidecar 命令失败: {}", launch.program_dir.error()));
    platform::SpawnOptions options;
    options.program = *launch.program_dir / "engine";

    const auto admin_config_path = launch.config_dir / "engine.json";
    const std::string config_text = common::path_to_text(admin_config_path);
    if (launch.resource_dir) {
        const std::string lines[] = {
            fmt::format("[tarnwick] start_engine: resource_dir={}",
                        common::path_to_text(*launch.resource_dir)),
            fmt::format("[tarnwick] start_engine: admin_config_path={}", config_text)};
        for (const auto& line : lines) {
            info_record(line);
            print_out(line);
        }
        // Has to come before the spawn, because the engine is pointed at this same file through
        // TARNWICK_CONFIG_PATH below.
        resolve_config_variables(admin_config_path, *launch.resource_dir, launch.placeholders);
    } else {
        const std::string lines[] = {
            fmt::format("[tarnwick] start_engine: resource_dir unavailable: {}", launch.resource_dir.error()),
            fmt::format("[tarnwick] start_engine: admin_config_path={}", config_text)};
        for (const auto& line : lines) {
            error_record(line);
            print_err(line);
        }
    }

    options.args = {"serve", "--port", std::to_string(*port), "--print-logs"};
    // With a path that is not valid UTF-8 neither variable is set, and the engine is started all
    // the same.
    if (is_utf8(admin_config_path.native())) {
        options.env_changes.emplace_back("TARNWICK_CONFIG_PATH", admin_config_path.native());
        options.env_changes.emplace_back("DISABLE_MODELS_FETCH", "true");
        print_out(fmt::format("[tarnwick] Engine config: {}", config_text));
    }
    options.out = platform::StdioSpec::pipe();
    options.err = platform::StdioSpec::pipe();
    auto spawned = platform::ChildProcess::spawn(options);
    // The path tells the user which program is missing or cannot run.
    if (!spawned) {
        return common::fail(fmt::format("启动 engine sidecar 失败: {}: {}",
                                        common::path_to_text(options.program), spawned.error()));
    }
    print_out(fmt::format("[tarnwick] Engine sidecar started successfully at {}", *url));
    auto sink = std::make_shared<LogSink>();
    sidecar.child.set(std::move(*spawned));
    // A failed open leaves `file` null. The pump checks for that and then writes to the console
    // alone, so a log problem does not stop the engine.
    sink->file = open_sidecar_log(launch.log_dir, "engine");
    print_out(fmt::format("[tarnwick] Engine log dir: {}", common::path_to_text(launch.log_dir)));
    // Under the lock, so that the pump's clearing cannot come before the handle is in place.
    sidecar.child.with_lock([&](auto& child) {
        if (launch.io && child) pump_engine_events(*launch.io, *child, std::move(sink), sidecar);
    });
    return {};
}

void pump_engine_events(boost::asio::io_context& io, platform::ChildProcess& child,
                        std::shared_ptr<LogSink> sink, SidecarState& sidecar) {
    // The callback holds the process weakly, so waiting for events does not keep its core alive.
    // The sink is shared and lives as long as the callback does, but `sidecar` is captured by
    // reference and must outlive the work on `io`.
    std::weak_ptr<platform::ProcessCore> weak = child.core();
    auto on_event = [sink, weak, &sidecar](const platform::ChildEvent& event) {
        std::string line;
        std::FILE* console = stderr;
        switch (event.kind) {
            case platform::ChildEvent::Kind::stdout_line:
                line = "[engine stdout] " + event.text + "\n";
                console = stdout;
                break;
            case platform::ChildEvent::Kind::stderr_line:
                line = "[engine stderr] " + event.text + "\n";
                // Where the terminal shows warnings only, the engine's info lines go where the
                // shell's own go: standard output, which then reaches the log files alone.
                if (base::standard_output_routed() && is_info_log_line(event.text)) console = stdout;
                break;
            case platform::ChildEvent::Kind::error:
                line = "[engine error] " + event.text + "\n";
                break;
            case platform::ChildEvent::Kind::terminated:
                line = "[engine] Process terminated: " + platform::describe_exit(event.status) + "\n";
                console = stdout;
                break;
        }
        // Written by length, so a line containing a zero byte still goes out whole. The flush
        // makes each line appear at once even when the stream is buffered.
        std::fwrite(line.data(), 1, line.size(), console);
        std::fflush(console);
        {
            std::lock_guard lock(sink->mutex);
            if (sink->file) sink->file->write(line);
        }
        if (event.kind == platform::ChildEvent::Kind::terminated) {
            // Passing the core instead of simply emptying the slot protects a newer child: if
            // another process has been stored meanwhile, the cores differ and it stays.
            if (auto ended = weak.lock()) sidecar.clear_child_if(ended);
        }
    };
    platform::watch_child(io, child, std::move(on_event), [] {});
}

}  // namespace tarnwick::sidecar
