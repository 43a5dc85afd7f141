// Stand-in engine: "serve --port N [--print-logs]" on 127.0.0.1, with test knobs from the environment:
// STANDIN_ENGINE_OUTPUT, _GRANDCHILD, _RECORD, _EXIT_AFTER_MS (process interface), _EOL, _DATA_LINES (event
// stream) _CONNECTION_LIMITS (the server's time-outs and connection count) and _MARKER_DIR (the folder the
// "[tools]" scenario's hostile page names), _SCHEDULER_SEED (task records loaded at start),
// _CONVERSATION_SEED (conversations with their messages loaded at start) and _TEXT_STEP_MS (the
// pause between the updates of a streamed text).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "app_link_routes.hpp"
#include "avatar_routes.hpp"
#include "channel_routes.hpp"
#include "config_routes.hpp"
#include "conversation_routes.hpp"
#include "conversation_store.hpp"
#include "event_hub.hpp"
#include "export_routes.hpp"
#include "http_server.hpp"
#include "routes.hpp"
#include "scenario_player.hpp"
#include "scheduler_routes.hpp"
#include "skill_routes.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool g_print_logs = false;

// Keeps an unset variable (null) apart from one set to an empty text.
nlohmann::json env_or_null(const char* name) {
    const char* value = std::getenv(name);
    return value ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// Descriptors open when the program starts, before it opens any of its own.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    // Listing the folder takes a descriptor of its own, which shows up in the listing and must be
    // left out.
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    // The folder's order is not guaranteed; sorting makes the record comparable.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// A process that sleeps long, keeping only our standard output and error.
pid_t start_grandchild() {
    const pid_t pid = ::fork();
    // Only the child passes this line, and it never returns, so the rest of the program runs in
    // the parent alone.
    if (pid != 0) return pid;
    ::close(0);
    ::close_range(3, ~0U, 0);
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
}

// Writes beside the target and renames over it, so a reader polling the path finds no file, the
// earlier one or the complete new one, never half a record. The inner block closes the stream
// first; otherwise buffered text could still be missing at the rename.
void write_record(const std::string& path, nlohmann::json record) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << record.dump(2);
    }
    std::rename(tmp.c_str(), path.c_str());
}

// Every route but the event stream and the scheduler's: health, the conversation API, the settings,
// the personas (whose names the scheduler reads), the messaging channels, the application links and
// the skills reload with the evolution switch.
standin::RouteTable build_routes(standin::ConversationStore& store, standin::ScenarioPlayer& player,
                                 standin::EngineSettings& settings, standin::AvatarNames& avatar_names,
                                 const std::string& own_url) {
    // The handlers keep references to the store, the player and the settings, so those must
    // outlive the table.
    standin::RouteTable table;
    table.add("GET", "/global/health", [](const standin::Call&) {
        return standin::Reply{200, {{"healthy", true}}, {}};
    });
    standin::add_export_routes(table, store);
    standin::add_conversation_routes(table, store, player);
    standin::add_config_routes(table, settings);
    // Filled in here for the caller, which hands it to the scheduler afterwards.
    avatar_names = standin::add_avatar_routes(table);
    standin::add_channel_routes(table);
    standin::add_app_link_routes(table, own_url);
    standin::add_skill_routes(table);
    return table;
}

int usage() {
    std::cerr << "usage: engine serve --port <port> [--print-logs]" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to stay the first statement: anything opened earlier would be counted as inherited.
    const std::vector<int> fds = open_descriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The program's name is already dropped, so "serve --port 8080" is three arguments, and the
    // log switch can only be the fourth.
    if (args.size() < 3 || args.size() > 4 || args[0] != "serve" || args[1] != "--port") return usage();
    if (args.size() == 4) {
        if (args[3] != "--print-logs") return usage();
        g_print_logs = true;
    }
    unsigned port = 0;
    const auto& port_text = args[2];
    auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Rejects text that is only partly a number ("80x" stops at the x, before the end) and values
    // such as 70000. Port 0 passes and lets the system choose a free one.
    if (err != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return usage();

    if (const char* output = std::getenv("STANDIN_ENGINE_OUTPUT");
        output && std::string_view(output) == "1") {
        // C3 opens a two-byte UTF-8 sequence, but 28, an opening parenthesis, cannot continue it,
        // so a reader of this output meets invalid text.
        std::cout << "invalid bytes: \xC3\x28 end" << std::endl;
        std::cerr << "a line on standard error" << std::endl;
    }
    nlohmann::json grandchild = nullptr;
    if (const char* knob = std::getenv("STANDIN_ENGINE_GRANDCHILD"); knob && std::string_view(knob) == "1") {
        // Flushed before the fork, so the child inherits no unwritten text.
        std::cout.flush();
        std::cerr.flush();
        grandchild = start_grandchild();
    }
    // Written before the port is opened, so the record is complete by the time the listening line
    // appears, and it exists even when a later step fails.
    if (const char* record_path = std::getenv("STANDIN_ENGINE_RECORD")) {
        // Stays null when the variable is unset or the file cannot be opened; an empty file gives
        // an empty text.
        nlohmann::json config = nullptr;
        if (const char* config_path = std::getenv("TARNWICK_CONFIG_PATH")) {
            std::ifstream in(config_path, std::ios::binary);
            if (in) config = std::string(std::istreambuf_iterator<char>(in), {});
        }
        char cwd[4096] = {};
        nlohmann::json record{
            {"argv", std::vector<std::string>(argv, argv + argc)},
            {"cwd", ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string()},
            {"pid", ::getpid()},
            {"pgid", ::getpgrp()},
            {"env",
             {{"TARNWICK_CONFIG_PATH", env_or_null("TARNWICK_CONFIG_PATH")},
              {"DISABLE_MODELS_FETCH", env_or_null("DISABLE_MODELS_FETCH")}}},
            {"fds", fds},
            {"config", config},
        };
        // The key is present only when a grandchild was asked for.
        if (!grandchild.is_null()) record["grandchild_pid"] = grandchild;
        write_record(record_path, record);
    }

    const char* limits_text = std::getenv("STANDIN_ENGINE_CONNECTION_LIMITS");
    auto limits = common::net::parse_server_limits(limits_text ? limits_text : "");
    if (!limits) {
        std::cerr << "STANDIN_ENGINE_CONNECTION_LIMITS: " << limits.error() << std::endl;
        return 2;
    }

    // A single thread runs this context, so the handlers, the store and the hub take turns and
    // need no locks. Running it from a second thread would break that.
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), ec);
    // Must precede the bind to have an effect; it lets a restarted program take the port while old
    // connections are still winding down. Each step runs only if the one before it succeeded, so
    // the message below names the first failure.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::cerr << "engine stand-in cannot listen on 127.0.0.1:" << port << ": " << ec.message()
                  << std::endl;
        return 1;
    }
    // Asks the acceptor instead of using the argument, which gives the real port when 0 was
    // passed.
    const std::string own_url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    // Printed after the listen call, so whoever waits for this line can connect at once; the
    // system queues the connection until the accept loop runs.
    std::cout << "engine stand-in listening on " << own_url << std::endl;

    asio::steady_timer exit_timer(io);
    if (const char* after = std::getenv("STANDIN_ENGINE_EXIT_AFTER_MS")) {
        // Text that is no number counts as 0, which ends the program as soon as the context runs.
        exit_timer.expires_after(std::chrono::milliseconds(std::atoll(after)));
        exit_timer.async_wait([](boost::system::error_code) {
            std::cout.flush();
            // Leaves without destructors or stream flushing, like a sudden death, hence the flush
            // before it. Status 3 differs from 1 (cannot listen) and 2 (bad arguments or
            // settings).
            std::_Exit(3);
        });
    }
    // Knob: STANDIN_ENGINE_EOL=crlf ends every line of the event stream with CR LF.
    const char* eol = std::getenv("STANDIN_ENGINE_EOL");
    // Knob: STANDIN_ENGINE_DATA_LINES=split writes each event's JSON over two data lines.
    const char* data_lines = std::getenv("STANDIN_ENGINE_DATA_LINES");
    standin::EventHub hub(eol && std::string_view(eol) == "crlf" ? "\r\n" : "\n",
                          data_lines && std::string_view(data_lines) == "split");
    standin::ConversationStore store(hub);
    // Seeding happens before the accept loop starts, so no client sees a partly loaded store.
    if (const char* seed = std::getenv("STANDIN_ENGINE_CONVERSATION_SEED"); seed && *seed) {
        if (const std::string error = store.seed(seed); !error.empty()) {
            std::cerr << "STANDIN_ENGINE_CONVERSATION_SEED: " << error << std::endl;
            return 2;
        }
    }
    standin::ScenarioPlayer player(io, store, hub);
    standin::EngineSettings settings;
    standin::AvatarNames avatar_names;
    // Must come before the scheduler is built, since this call fills in the persona names it is
    // given.
    standin::RouteTable routes = build_routes(store, player, settings, avatar_names, own_url);
    standin::Scheduler scheduler(store, player, avatar_names);
    if (const char* seed = std::getenv("STANDIN_ENGINE_SCHEDULER_SEED"); seed && *seed) {
        if (const std::string error = scheduler.seed(seed); !error.empty()) {
            std::cerr << "STANDIN_ENGINE_SCHEDULER_SEED: " << error << std::endl;
            return 2;
        }
    }
    // Added while nothing is being served yet; the accept loop reads the table by reference and
    // expects it to be complete.
    scheduler.add_routes(routes);
    // "[schedule]" creates its task as the agent's tool does: in the conversation's folder, for its persona.
    player.set_task_maker([&store, &scheduler](const std::string& session_id, const std::string& name) {
        // An unknown conversation becomes an empty object, so the task falls back to the persona
        // "default" and an empty folder.
        const auto info = store.find(session_id);
        const nlohmann::json conversation = info.value_or(nlohmann::json::object());
        return scheduler.create({{"name", name},
                                 {"prompt", "整理今天的要点"},
                                 {"schedule", "30 8 * * *"},
                                 {"avatarId", conversation.value("avatarId", std::string("default"))},
                                 {"sessionMode", "isolate"},
                                 {"sourceSessionId", session_id}},
                                conversation.value("directory", std::string()));
    });
    // "[computer X Y]" reaches the companion the page handed over, while the switch is on.
    player.set_companion_lookup([&settings]() -> std::optional<std::string> {
        // Read afresh at each lookup, so a changed setting counts from the next call on. A missing
        // switch counts as off, and an address that is missing or no string gives none.
        const auto& record = settings.computer_operation;
        if (!record.value("enabled", false)) return std::nullopt;
        const auto url = record.find("companion_url");
        if (url == record.end() || !url->is_string()) return std::nullopt;
        return url->get<std::string>();
    });
    // Only queues the loop; nothing is accepted until run is entered, which blocks while any work
    // remains.
    asio::co_spawn(io, standin::accept_loop(acceptor, routes, hub, g_print_logs, *limits), asio::detached);
    io.run();
    return 0;
}
