// File actions in a temporary base folder, and the application action against stand-in
// programs first on PATH, through the real program.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "computer_use/files.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"

namespace {

using namespace test_support;
using namespace pellkin;

// Checks file reads and writes by direct calls, and the launching and raising of applications by
// HTTP requests to a running program. For the latter, the fixture writes shell scripts that append
// a line to one log whenever they run. A test sets what the window listing prints, starts the
// program with serve(), posts names with open() and waits in calls() until the log has enough
// lines. The log is not cleared within a test, so expected counts add up from request to request.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(Files, WriteAndReadTable) {
    TempFolder base;
    const std::string root = base.path().string();
    std::filesystem::create_directory(base.path() / "folder");
    base.write("empty.txt", "");

    struct Case {
        const char* name;
        std::optional<std::string> write_data;  ///< a write when set, else a read
        std::string path;
        std::string answer;
    };
    // The order matters, since read_back and read_pdf read what the cases before them wrote. The
    // first write has to create both missing folders. Line breaks inside the Base64 are skipped,
    // an absolute path is accepted, and the upper-case extension still gives the PDF type. An
    // empty file answers with "" as data, while a missing one answers with null.
    const std::vector<Case> cases = {
        {"two_parts", "aGVsbG8=", "new/dir/a.txt",
         R"({"success":true,"message":"File written successfully to: )" + root +
             R"(/new/dir/a.txt","data":null,"name":null,"size":null,"media_type":null})"},
        {"read_back", std::nullopt, "new/dir/a.txt",
         R"({"success":true,"message":null,"data":"aGVsbG8=","name":"a.txt","size":5,"media_type":"text/plain"})"},
        {"line_breaks", "aGVs\nbG8=\r\n", root + "/b.PDF",
         R"({"success":true,"message":"File written successfully to: )" + root +
             R"(/b.PDF","data":null,"name":null,"size":null,"media_type":null})"},
        {"read_pdf", std::nullopt, "b.PDF",
         R"({"success":true,"message":null,"data":"aGVsbG8=","name":"b.PDF","size":5,"media_type":"application/pdf"})"},
        {"missing", std::nullopt, "nothing/here.txt",
         R"({"success":false,"message":"File not found: )" + root +
             R"(/nothing/here.txt","data":null,"name":null,"size":null,"media_type":null})"},
        {"empty", std::nullopt, "empty.txt",
         R"({"success":true,"message":null,"data":"","name":"empty.txt","size":0,"media_type":"text/plain"})"},
    };
    for (const auto& c : cases) {
        // Whether the data is set decides, not whether it is empty, so an empty string would still
        // be a write.
        models::FileOperationResult result = c.write_data
                                                 ? computer_use::write_file({c.path, *c.write_data}, root)
                                                 : computer_use::read_file({c.path}, root);
        // Comparing the serialized text also fixes the order of the fields and that unset ones
        // appear as null.
        EXPECT_EQ(models::write_result(result).dump(), c.answer) << c.name;
    }

    // Data missing its final "=" writes nothing, not even the folder.
    auto bad = computer_use::write_file({"never/x.txt", "aGVsbG8"}, root);
    EXPECT_FALSE(bad.success);
    EXPECT_TRUE(bad.message->starts_with("Error writing file: "));
    EXPECT_FALSE(std::filesystem::exists(base.path() / "never"));
    // Padding in the middle of the data is refused as well.
    EXPECT_FALSE(computer_use::write_file({"y.txt", "aG=VsbG8="}, root).success);

    // A folder exists, so it gets the reading error and not "File not found".
    auto folder = computer_use::read_file({"folder"}, root);
    EXPECT_FALSE(folder.success);
    EXPECT_TRUE(folder.message->starts_with("Error reading file: "));
    EXPECT_EQ(slurp(base.path() / "new/dir/a.txt"), "hello");

    // Only the last extension counts, in any letter case, so a.tar.gz is looked up by gz. A
    // leading dot does not start an extension, and names without a known one get
    // application/octet-stream.
    for (const auto& [name, type] :
         std::vector<std::pair<std::string, std::string>>{{"x.PDF", "application/pdf"},
                                                          {"photo.JPEG", "image/jpeg"},
                                                          {".bashrc", "application/octet-stream"},
                                                          {"a.tar.gz", "application/octet-stream"},
                                                          {"README", "application/octet-stream"},
                                                          {"d/page.html", "text/html"},
                                                          {"v.svg", "image/svg+xml"}}) {
        EXPECT_EQ(computer_use::get_media_type(name), type) << name;
    }
    EXPECT_EQ(computer_use::resolve_path("../up", "/base"), "/base/../up");
    EXPECT_EQ(computer_use::resolve_path("/abs/x", "/base"), "/abs/x");
}

// ---- applications ---------------------------------------------------------------------------

class Applications : public testing::Test {
  protected:
    void SetUp() override {
        m_log = m_bin.path() / "calls.log";
        // Each stand-in records its name, arguments, DISPLAY and whether it leads its own session.
        const std::string recorder =
            "echo \"$(basename \"$0\") $* | DISPLAY=$DISPLAY | session=$(ps -o sid= -p $$ | tr -d ' ') "
            "pid=$$\" >> '" +
            m_log.string() + "'\n";
        // The nohup script also runs its arguments after logging, so a launch leaves two lines:
        // one from nohup, one from the program.
        for (const char* program :
             {"nohup", "firefox-esr", "1password", "thunderbird", "code", "xfce4-terminal", "thunar"})
            tool(program, recorder + (std::string(program) == "nohup" ? "exec \"$@\"\n" : ""));
        // By default the listing prints nothing, which means no window is open.
        listing("exit 0");
    }
    // Replaces the script if it exists, so a test can change a program's behaviour while the
    // server runs. Without the execute bit the script could not be started by name.
    void tool(const std::string& name, const std::string& body) {
        m_bin.write(name, "#!/bin/sh\n" + body);
        ::chmod((m_bin.path() / name).c_str(), 0755);
    }
    // The listing call, -lx, runs the given body and is not logged; other wmctrl calls are.
    // Expected line counts therefore leave out the listings.
    void listing(const std::string& body) {
        tool("wmctrl", "if [ \"$1\" = -lx ]; then " + body +
                           "; exit 0; fi\necho \"wmctrl $* | DISPLAY=$DISPLAY\" >> '" + m_log.string() +
                           "'\n");
    }
    void serve(const std::string& path) {
        // Port 0 lets the system choose a free port, which is then read back. DISPLAY is set to
        // :77 so that the :0.0 in the logged lines shows the action sets its own value and does
        // not pass this one on.
        m_program = std::make_unique<Program>(
            ProgramOptions{{}, {{"PORT", "0"}, {"PATH", path}, {"DISPLAY", ":77"}}, {}});
        const auto port = m_program->wait_for_port();
        ASSERT_TRUE(port) << m_program->stderr_text();
        m_port = *port;
    }
    // The name goes into the JSON as it is, so it must not need escaping.
    Reply open(const std::string& name) {
        return request(m_port, {"POST",
                                "/api/computer/action",
                                {},
                                R"({"action":"application","application":")" + name + R"("})"});
    }
    // Launched programs may write their lines after the reply has come, so this polls for up to 10
    // seconds. On timeout it returns what there is, and there may also be more than count lines,
    // so callers check the size.
    std::vector<std::string> calls(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines;
        for (;;) {
            lines.clear();
            std::ifstream file(m_log);
            for (std::string line; std::getline(file, line);) lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The system folders stay behind the scripts because the recorder needs ps, tr and basename.
    std::string path() const { return m_bin.path().string() + ":/usr/bin:/bin"; }

    TempFolder m_bin;
    std::filesystem::path m_log;
    // Declared after m_bin, so the program object is destroyed before the folder it takes its
    // tools from.
    std::unique_ptr<Program> m_program;
    std::uint16_t m_port = 0;
};

TEST_F(Applications, RaisesOpenWindowsAndLaunchesTheRest) {
    serve(path());
    EXPECT_EQ(open("desktop").body,
              R"({"success":true,"message":"Action application executed successfully"})");
    auto lines = calls(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "wmctrl -k on | DISPLAY=:0.0");

    listing("echo '0x01 0 xfce4-terminal.Xfce4-Terminal host Terminal'");
    EXPECT_EQ(open("terminal").status, 200);
    lines = calls(3);
    ASSERT_EQ(lines.size(), 3u);
    // Raising and maximizing are two wmctrl calls whose log order is not fixed, so they are
    // sorted; "-x -a" comes before "-x -r".
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "wmctrl -x -a xfce4-terminal.Xfce4-Terminal | DISPLAY=:0.0");
    EXPECT_EQ(
        lines[2],
        "wmctrl -x -r xfce4-terminal.Xfce4-Terminal -b add,maximized_vert,maximized_horz | DISPLAY=:0.0");

    // A listing that does not finish within 5 s counts as not open.
    listing("exec sleep 30");
    EXPECT_EQ(open("terminal").status, 200);
    lines = calls(5);
    ASSERT_EQ(lines.size(), 5u);
    // The nohup script logs before it starts the program, so these two lines have a fixed order
    // and need no sorting.
    EXPECT_TRUE(lines[3].starts_with("nohup xfce4-terminal | DISPLAY=:0.0 | session=")) << lines[3];
    // The launched program runs in a session of its own, apart from the companion's.
    EXPECT_TRUE(lines[4].starts_with("xfce4-terminal  | DISPLAY=:0.0 | session=")) << lines[4];
    // Skips the eight characters of "session="; stoi then stops at the blank before pid=.
    const auto session = std::stoi(lines[4].substr(lines[4].find("session=") + 8));
    EXPECT_NE(session, ::getsid(m_program->pid()));
    EXPECT_NE(session, ::getsid(0));

    listing("exit 0");
    for (const char* name : {"firefox", "vscode", "directory", "thunderbird", "1password"})
        EXPECT_EQ(open(name).status, 200);
    // Five launches of two lines each on top of the five lines from before.
    EXPECT_EQ(calls(15).size(), 15u);

    // No child of the companion is left unreaped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the folders of /proc with purely numeric names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(entry.path() / "stat");
        // The program name stands in parentheses and may itself contain blanks or parentheses, so
        // the last one is searched for. In "12 (a b) S 1" the state is two characters after it,
        // followed by the parent's id.
        const auto close = stat.rfind(')');
        // A process may end between the listing and the read; its text is then empty and it is
        // passed over.
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent);
        if (parent == m_program->pid() && state == 'Z') ++zombies;
    }
    EXPECT_EQ(zombies, 0);
}

TEST_F(Applications, AMissingListingFailsAndAMissingLauncherOnlyWarns) {
    std::filesystem::remove(m_bin.path() / "nohup");
    // PATH holds nothing but the script folder, so a nohup of the system cannot stand in for the
    // removed one.
    serve(m_bin.path().string());
    EXPECT_EQ(open("firefox").body,
              R"({"success":true,"message":"Action application executed successfully"})");
    EXPECT_TRUE(m_program->wait_for_text("Failed to spawn process: "));

    std::filesystem::remove(m_bin.path() / "wmctrl");
    // Without wmctrl the open windows cannot be listed, and here that fails the request instead of
    // counting as "not open".
    const auto failed = open("firefox");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.json()["detail"].get<std::string>().starts_with("Error executing action: "))
        << failed.body;
    // Showing the desktop needs no listing, so the missing wmctrl does not fail the request.
    EXPECT_EQ(open("desktop").status, 200);
}

}  // namespace
