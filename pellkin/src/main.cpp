// The companion program: settings, logging, the application, the command line, then the server.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "app.hpp"
#include "common/program_path.hpp"
#include "config.hpp"
#include "http/server.hpp"
#include "log_setup.hpp"
#include "services/desktop_facility.hpp"

extern char** environ;

namespace {

struct CommandLine {
    std::optional<std::string> host;
    std::optional<std::int64_t> port;
};

// The command line, or the exit status when the program ends here (help, or a usage error).
std::variant<CommandLine, int> read_command_line(int argc, char** argv) {
    CLI::App cli{"PellKin Core Service", "pellkin"};
    std::string host;
    std::string port;
    auto* host_option = cli.add_option("--host", host, "监听IP地址 (默认: 127.0.0.1)")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Read as text and parsed here: integers are decimal only, as in the settings.
    auto* port_option = cli.add_option("--port", port, "监听端口 (默认: 4000)")
                            ->type_name("INT")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    const auto usage_error = [&](const std::string& message) {
        std::cerr << CLI::Formatter().make_usage(&cli, "pellkin") << "pellkin: error: " << message << "\n";
        return 2;
    };
    // "--host=" names an empty value, which the parser would take for a missing one: split each
    // "--option=value" into two arguments first.
    std::vector<std::string> arguments;
    for (int i = argc - 1; i >= 1; --i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (equals != std::string::npos && (name == "--host" || name == "--port")) {
            arguments.push_back(argument.substr(equals + 1));
            arguments.push_back(name);
        } else {
            arguments.push_back(argument);
        }
    }
    try {
        cli.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::cout << cli.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << cli.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    CommandLine line;
    if (host_option->count() > 0) line.host = host;
    if (port_option->count() > 0) {
        line.port = pellkin::config::parse_integer(port);
        if (!line.port) return usage_error(fmt::format("argument --port: invalid int value: '{}'", port));
    }
    return line;
}

std::vector<std::string> snapshot_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::string own_executable() {
    auto file = common::program_file();
    return file ? file->string() : std::string();
}

// Starts the replaced program in this process, with the arguments and environment it began with.
int reexecute(const std::string& executable, char** argv, const std::vector<std::string>& environment) {
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pellkin::flush_logs();
    ::execve(executable.c_str(), argv, env.data());
    pellkin::logger("main")->error("Auto-reload failed to start {}: {}", executable, std::strerror(errno));
    return 1;
}

int run(int argc, char** argv) {
    const auto original_environment = snapshot_environment();
    const auto executable = own_executable();

    std::error_code cwd_error;
    const auto working_folder = std::filesystem::current_path(cwd_error);
    if (!cwd_error) pellkin::config::load_env_file(working_folder);

    auto settings = pellkin::config::read_settings();
    if (!settings) {
        std::fprintf(stderr, "Error: failed to load settings: %s\n", settings.error().c_str());
        return 1;
    }

    pellkin::setup_logging(settings->LOG_LEVEL);
    pellkin::Application app(*settings);

    const auto line = read_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&line)) return *status;
    const auto& options = std::get<CommandLine>(line);

    pellkin::http::ServerOptions server_options;
    server_options.host = options.host && !options.host->empty() ? *options.host : settings->HOST;
    server_options.port = options.port && *options.port != 0 ? *options.port : settings->PORT;
    server_options.auto_reload = settings->DEBUG;
    server_options.executable = executable;
    // Tests run the real program with short time-outs and few connections.
    if (const char* limits = std::getenv("PELLKIN_CONNECTION_LIMITS")) {
        auto parsed = common::net::parse_server_limits(limits);
        if (!parsed) {
            std::fprintf(stderr, "Error: PELLKIN_CONNECTION_LIMITS: %s\n", parsed.error().c_str());
            return 1;
        }
        server_options.limits = *parsed;
    }

    pellkin::http::Server server(app, std::move(server_options));
    const int status = server.run();
    if (server.reload_requested()) return reexecute(executable, argv, original_environment);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any display connection: the clipboard and the input listener use their own threads.
    pellkin::services::prepare_display_threads();
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        pellkin::flush_logs();
        std::fprintf(stderr, "Error: %s\n", error.what());
    }
    pellkin::flush_logs();
    return status;
}
