/*
 * Starts a program in a child process with its output sent to files in a temporary folder, and
 * watches it by polling its exit status and rereading those files. serve() uses this for a server
 * that must first report its port, run_to_end() for a program expected to finish. The exit status
 * is collected once and kept in `m_status`, on which running(), wait_exit() and the destructor
 * rely.
 */
#include "support/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that does not exist yet reads as empty text, so callers can poll before the child has
    // created it.
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellkin-test-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so afterwards `pattern` holds the real folder
    // name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error-code overload is used because a destructor must not throw; a folder that cannot be
    // removed is left behind.
    std::filesystem::remove_all(m_path, ignored);
}

void TempFolder::write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // program is started to read it.
    std::ofstream(m_path / name, std::ios::binary) << text;
}

Program::Program(ProgramOptions options) {
    if (!options.cwd) {
        // A folder of its own that lives as long as the Program, so a run without a given
        // directory does not write into the tests' own.
        m_cwd.emplace();
        options.cwd = m_cwd->path();
    }
    std::vector<std::string> argv_text{options.program};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_text;
    for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);

    std::vector<char*> argv;
    // The pointers refer into `argv_text`, so they are taken only once it is complete: growing the
    // vector later could move the strings. The same holds for `env_text`.
    for (auto& item : argv_text) argv.push_back(item.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& item : env_text) envp.push_back(item.data());
    // execve() passes on exactly this list, so the program inherits nothing from the tests'
    // environment.
    envp.push_back(nullptr);

    const std::string out_path = (m_files.path() / "stdout").string();
    const std::string err_path = (m_files.path() / "stderr").string();
    const std::string cwd = options.cwd->string();
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        // Status 127 marks a failed setup or a failed execve(). The directory changes first, so a
        // relative program path is resolved from `cwd`.
        if (out < 0 || err < 0 || null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

Program::~Program() {
    // Ends and reaps a program that is still running before the members, and with them the
    // temporary folders, are destroyed.
    if (running()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool Program::running() {
    if (m_status) return false;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0) return true;
    // Kept because a child can be reaped only once. Exit code 3 gives 3, while death by SIGTERM
    // gives -15.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

std::optional<std::uint16_t> Program::wait_for_port(int nth, std::chrono::seconds limit) {
    static const std::regex listening(R"(http\.server - INFO - Listening on http://\S+:(\d+))");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string text = stderr_text();
        int seen = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), listening);
             it != std::sregex_iterator(); ++it) {
            // Counts from 1 over the whole log, so nth = 2 waits for the second listening line,
            // such as one written after the server listens anew.
            if (++seen == nth) return static_cast<std::uint16_t>(std::stoi((*it)[1].str()));
        }
        if (!running() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Program::wait_for_text(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stderr_text().find(text) != std::string::npos) return true;
        // Reads once more before giving up, since the program may have written the text between
        // the first look and its exit.
        if (!running() || std::chrono::steady_clock::now() > deadline)
            return stderr_text().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Program::wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            // A program stopped at the limit reports -9, the same form as any other death by
            // signal.
            m_status = -SIGKILL;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *m_status;
}

void Program::signal(int number) const {
    ::kill(m_pid, number);
}

std::string Program::stderr_text() const {
    return read_file(m_files.path() / "stderr");
}
std::string Program::stdout_text() const {
    return read_file(m_files.path() / "stdout");
}

Served serve(std::map<std::string, std::string> env, std::vector<std::string> args,
             std::optional<std::filesystem::path> cwd) {
    // Port 0 lets the system pick a free one, and the real number is then read from the log. A
    // PORT given by the caller is left alone.
    env.try_emplace("PORT", "0");
    Served served;
    served.program =
        std::make_unique<Program>(ProgramOptions{std::move(args), std::move(env), std::move(cwd)});
    const auto port = served.program->wait_for_port();
    if (!port) throw std::runtime_error("pellkin did not listen:\n" + served.program->stderr_text());
    served.port = *port;
    return served;
}

Finished run_to_end(ProgramOptions options) {
    Program program(std::move(options));
    // Waits before reading, so both texts hold all that the program wrote up to its end.
    const int status = program.wait_exit();
    return {status, program.stdout_text(), program.stderr_text()};
}

}  // namespace test_support
