/*
 * Keeps the first launch for an identifier running and has later ones send it their arguments.
 * `check_single_instance` tries a file lock: the winner binds a Unix socket and gets a
 * `SingleInstance`, whose thread serves connections one at a time; a loser connects, sends one
 * line of JSON and waits for a fixed answer. The lock alone decides who is first, the socket only
 * carries the message. Both last as long as the `SingleInstance`, so the caller must keep it for
 * the whole run.
 */
#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/known_folders.hpp"

namespace framework {

namespace {

// A hand-over is a few arguments; anything longer is not ours.
constexpr std::size_t max_message_bytes = 64 * 1024;
constexpr int answer_wait_seconds = 3;
constexpr std::string_view answer = "ok\n";

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string text = path.string();
    // The path needs room for its closing zero: with the 108 bytes Linux gives, 107 characters is
    // the longest that fits.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // `send` may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
        // makes a vanished peer an error return instead of a SIGPIPE that could end the process.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until a newline, the end of the stream, the limit or the receive timeout.
std::string read_line(int fd) {
    std::string text;
    char buffer[4096];
    // Tested before each read, so the text can pass the limit by up to 4095 bytes.
    while (text.size() < max_message_bytes) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find('\n') != std::string::npos) break;
    }
    return text;
}

// Hands `ours` to the instance listening at `socket_path`; true once it has answered.
bool hand_over(const std::filesystem::path& socket_path, const HandOver& ours) {
    sockaddr_un address{};
    if (!socket_address(socket_path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeouts(fd, answer_wait_seconds);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // `dump` escapes line breaks inside strings, so the only raw newline is the final one,
        // which ends the reader's loop. Arguments that are not UTF-8 get replacement characters;
        // the default error handler would throw.
        const std::string message = nlohmann::json{{"args", ours.args}, {"cwd", ours.cwd}}.dump(
                                        -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                    "\n";
        answered = send_all(fd, message) && read_line(fd) == answer;
    }
    ::close(fd);
    return answered;
}

}  // namespace

InstancePaths instance_paths(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        const std::filesystem::path dir(runtime);
        return {dir / fmt::format("{}.lock", identifier), dir / fmt::format("{}.sock", identifier)};
    }
    const std::filesystem::path dir = platform::temp_dir();
    const auto uid = static_cast<unsigned>(::getuid());
    return {dir / fmt::format("{}-{}.lock", identifier, uid),
            dir / fmt::format("{}-{}.sock", identifier, uid)};
}

InstanceCheck check_single_instance(std::string_view identifier, const HandOver& ours) {
    InstancePaths paths = instance_paths(identifier);
    // No symlinks: in the shared temporary folder another user could plant one.
    const int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        spdlog::warn("single instance: cannot open {}: {}", paths.lock.string(), std::strerror(errno));
        return {InstanceCheck::Kind::unanswered, nullptr};
    }
    // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
    // blocks no one. The file is not deleted: otherwise two launches could each lock a different
    // file under the same name.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return {hand_over(paths.socket, ours) ? InstanceCheck::Kind::handed_over
                                              : InstanceCheck::Kind::unanswered,
                nullptr};
    }

    // The lock is ours, so a socket file left there belongs to an instance that is gone.
    ::unlink(paths.socket.c_str());
    int listen_fd = -1;
    sockaddr_un address{};
    if (socket_address(paths.socket, address)) {
        listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // `bind` creates the socket file with the mode the umask leaves, 0777 without 0077, so
        // 0700. The umask belongs to the whole process, so it is put back right after.
        const mode_t previous = ::umask(0077);
        const bool bound = listen_fd >= 0 &&
                           ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listen_fd, 8) == 0;
        ::umask(previous);
        if (!bound) {
            spdlog::warn("single instance: cannot listen at {}: {}", paths.socket.string(),
                         std::strerror(errno));
            if (listen_fd >= 0) ::close(listen_fd);
            // The launch goes on without a listener: this process is still the first, but later
            // launches find nobody to connect to and get `unanswered`.
            listen_fd = -1;
        }
    }
    return {InstanceCheck::Kind::first,
            std::unique_ptr<SingleInstance>(new SingleInstance(std::move(paths), lock_fd, listen_fd))};
}

SingleInstance::SingleInstance(InstancePaths paths, int lock_fd, int listen_fd)
    : m_paths(std::move(paths)), m_lock_fd(lock_fd), m_listen_fd(listen_fd) {
    if (m_listen_fd >= 0) m_listener = std::thread([this] { listen(); });
}

SingleInstance::~SingleInstance() {
    m_stopping = true;
    // Wakes the thread blocked in `accept4`, which then fails and leaves its loop. The descriptor
    // is closed only after the join, as its number could otherwise be reused while the thread
    // still holds it.
    if (m_listen_fd >= 0) ::shutdown(m_listen_fd, SHUT_RDWR);
    if (m_listener.joinable()) m_listener.join();
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_paths.socket.c_str());
    }
    // Released last: were the lock free before the unlink, a new instance could already have bound
    // its socket at this path and would lose the file.
    if (m_lock_fd >= 0) ::close(m_lock_fd);
}

void SingleInstance::on_hand_over(std::function<void(HandOver)> handler) {
    std::lock_guard lock(m_handler_lock);
    m_handler = std::move(handler);
}

void SingleInstance::listen() {
    while (!m_stopping) {
        const int connection = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // These two concern a single attempt; other errors, including the one after
            // `shutdown`, end the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        serve(connection);
        ::close(connection);
    }
}

void SingleInstance::serve(int connection) {
    // Only this user's own launches may hand over.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return;
    set_timeouts(connection, answer_wait_seconds);
    const std::string line = read_line(connection);
    // With exceptions off, bad or cut-off text gives a discarded value, which is not an object:
    // the connection closes without an answer and the sender reports `unanswered`.
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) return;
    HandOver received;
    if (auto args = message.find("args"); args != message.end() && args->is_array()) {
        for (const auto& arg : *args) {
            if (arg.is_string()) received.args.push_back(arg.get<std::string>());
        }
    }
    if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string())
        received.cwd = cwd->get<std::string>();
    // Sent before the handler runs, so the second launch does not wait for its work.
    send_all(connection, answer);
    std::function<void(HandOver)> handler;
    {
        std::lock_guard lock(m_handler_lock);
        // The copy is called outside the lock, so a handler may itself call `on_hand_over` without
        // a deadlock.
        handler = m_handler;
    }
    if (handler) handler(std::move(received));
}

}  // namespace framework
