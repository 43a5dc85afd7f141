#pragma once
/// The real companion program as a child process, with its output in files.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    /// Writes `text` to a file of the folder.
    void write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path m_path;
};

struct ProgramOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;    ///< the whole environment of the child
    std::optional<std::filesystem::path> cwd;  ///< a fresh empty folder when absent
    std::string program = PELLKIN_PROGRAM;
};

class Program {
  public:
    explicit Program(ProgramOptions options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// The port of the n-th "Listening on" line (1-based), or nothing when the program ended first.
    std::optional<std::uint16_t> wait_for_port(int nth = 1,
                                               std::chrono::seconds limit = std::chrono::seconds(20));
    /// The exit status, or -signal; kills the program when it has not ended within `limit`.
    int wait_exit(std::chrono::seconds limit = std::chrono::seconds(20));
    /// Waits until standard error holds `text`; false when the program ended or time ran out first.
    bool wait_for_text(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20));
    void signal(int number) const;
    pid_t pid() const { return m_pid; }

    std::string stderr_text() const;
    std::string stdout_text() const;

  private:
    bool running();

    TempFolder m_files;
    std::optional<TempFolder> m_cwd;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

/// A program that listens, with its port.
struct Served {
    std::unique_ptr<Program> program;
    std::uint16_t port = 0;
};

/// Starts the program with `env` (PORT 0 unless it names one) and waits until it listens;
/// throws with its standard error when it does not.
Served serve(std::map<std::string, std::string> env, std::vector<std::string> args = {},
             std::optional<std::filesystem::path> cwd = {});

/// Runs the program to its end and answers (exit status, stdout, stderr).
struct Finished {
    int status;
    std::string out;
    std::string err;
};
Finished run_to_end(ProgramOptions options);

}  // namespace test_support
