/*
 * Runs the Node test server as a child process and exchanges data with it through files and one
 * line of output. The constructor writes the routes to a file, spawns the server and blocks until
 * its first output line, a JSON object, gives the port that `url` builds on. The server's events
 * come back through a log file that `events` reads, and the destructor ends the process and waits
 * for it.
 */
#include "support/test_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace test_support {

TestCertificate make_test_certificate(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    TestCertificate out{folder / "cert.pem", folder / "key.pem"};
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        out.key.string() + "' -out '" + out.cert.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    return out;
}

TestServer::TestServer(const std::filesystem::path& folder, const nlohmann::json& routes,
                       const TestCertificate* tls)
    : m_tls(tls != nullptr), m_log(folder / "server-events.jsonl") {
    std::filesystem::create_directories(folder);
    const auto routes_path = folder / "routes.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts.
    std::ofstream(routes_path) << routes.dump();
    std::vector<std::string> argv_text = {
        "node",     std::string(TARNWICK_SOURCE_DIR) + "/tools/test-server/server.mjs",
        "--routes", routes_path.string(),
        "--log",    m_log.string()};
    if (tls) {
        argv_text.insert(argv_text.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
    }
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const int error = ::posix_spawnp(&m_pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("node could not be started");
    }
    std::string line;
    // Read one byte at a time, up to the newline or the end of the pipe; a child that exits early
    // ends the loop because the parent's write end is already closed.
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_fds[0]);
    // With exceptions off, bad or empty text parses to a discarded value, which is no object and
    // so fails the check below.
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (!ready.is_object() || !ready.contains("port"))
        throw std::runtime_error("test server did not start: " + line);
    m_port = ready["port"].get<int>();
}

TestServer::~TestServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string TestServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<nlohmann::json> TestServer::events(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    std::ifstream file(m_log);
    std::string line;
    while (std::getline(file, line)) {
        // A line that does not parse, such as one still being written, is skipped; the whole log
        // is read anew on each call.
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == kind) out.push_back(event);
    }
    return out;
}

}  // namespace test_support
