#pragma once
/// A fresh temporary home for one test: HOME, the XDG folders, TMPDIR and the documents folder
/// point into it while the object lives, and the previous values come back afterwards.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path config_home() const { return m_root / "home/.config"; }
    std::filesystem::path data_home() const { return m_root / "home/.local/share"; }
    std::filesystem::path documents() const { return m_root / "home/Documents"; }
    std::filesystem::path tmp() const { return m_root / "tmp"; }

    /// Sets (or with nullopt unsets) a variable until the object is destroyed.
    void set(const std::string& name, std::optional<std::string> value);

  private:
    std::filesystem::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace test_support
