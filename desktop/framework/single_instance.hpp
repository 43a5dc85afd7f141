#pragma once
/// One running instance per user: a second launch hands its arguments to the first and ends.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace framework {

/// What a second launch passes on.
struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

/// The lock file and socket of an identifier: in $XDG_RUNTIME_DIR, else in the temporary
/// folder with the user id in the names.
struct InstancePaths {
    std::filesystem::path lock;
    std::filesystem::path socket;
};
InstancePaths instance_paths(std::string_view identifier);

struct InstanceCheck;
/// Takes the lock and starts listening, or hands `ours` to the instance that holds it.
InstanceCheck check_single_instance(std::string_view identifier, const HandOver& ours);

/// The running instance: holds the lock and answers hand-overs on a listener thread.
class SingleInstance {
  public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Hand-overs are passed to `handler` on the listener thread; before a handler is set they
    /// are answered and dropped.
    void on_hand_over(std::function<void(HandOver)> handler);

  private:
    friend InstanceCheck check_single_instance(std::string_view identifier, const HandOver& ours);
    SingleInstance(InstancePaths paths, int lock_fd, int listen_fd);
    void listen();
    void serve(int connection);

    InstancePaths m_paths;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::atomic<bool> m_stopping{false};
    std::mutex m_handler_lock;
    std::function<void(HandOver)> m_handler;
    std::thread m_listener;
};

struct InstanceCheck {
    enum class Kind {
        first,        ///< this process is the instance (`instance` is set)
        handed_over,  ///< another instance took the hand-over: end with code 0
        unanswered,   ///< another instance holds the lock but did not answer: run without the check
    };
    Kind kind = Kind::first;
    std::unique_ptr<SingleInstance> instance;
};

}  // namespace framework
