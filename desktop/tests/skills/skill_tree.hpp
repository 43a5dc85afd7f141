/*
 * Gives tests a disposable home with skill folders in it, and a way to catch printed output. A
 * test creates a SkillsHome, fills it through the add functions, which write a small SKILL.md, and
 * hands its home member to the code under test. Paths are computed from the environment on each
 * call, so a folder exists only once something is written there.
 */
#pragma once
// Building and reading skill folders in a test's temporary home.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "skills/skill_files.hpp"
#include "support/temp_env.hpp"

namespace skills_test {

namespace fs = std::filesystem;

// Creates missing parent folders first, since opening a stream doesn't, and replaces earlier
// content. Binary mode keeps the bytes exact.
inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that can't be opened reads as an empty string.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name and description go between the --- lines unquoted and unescaped, so the caller chooses
// text that is valid there.
inline std::string skill_md(const std::string& name, const std::string& description) {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n# " + name + "\n";
}

/// A temporary home with the skills root below it.
struct SkillsHome {
    test_support::TempEnv env;
    // Must stay below env, because members are initialised in declaration order and this one reads
    // env.
    tarnwick::skills::UserHome home{env.home()};

    fs::path root() const { return env.home() / ".config/tarnwick"; }
    fs::path builtin() const { return root() / "skills"; }
    fs::path custom() const { return root() / "custom_skills"; }
    fs::path plugins() const { return root() / "plugins"; }

    // The folder and the name inside SKILL.md are separate, so a test can make them differ.
    // Returns the folder, not the file.
    fs::path add_builtin(const std::string& folder, const std::string& name,
                         const std::string& description = "d") const {
        write_file(builtin() / folder / "SKILL.md", skill_md(name, description));
        return builtin() / folder;
    }
    fs::path add_custom(const std::string& folder, const std::string& name,
                        const std::string& description = "d") const {
        write_file(custom() / folder / "SKILL.md", skill_md(name, description));
        return custom() / folder;
    }
};

/// Captures what the code under test prints to standard output.
class CapturedStdout {
  public:
    CapturedStdout() { testing::internal::CaptureStdout(); }
    // Ends the capture if take() was never called, for example after a fatal check; googletest
    // allows only one capture of standard output at a time.
    ~CapturedStdout() {
        if (!m_taken) testing::internal::GetCapturedStdout();
    }
    std::string take() {
        // Tells the destructor that the capture has ended. Call take() once per object, as it also
        // stops capturing.
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

  private:
    bool m_taken = false;
};

}  // namespace skills_test
