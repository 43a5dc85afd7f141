#pragma once
/// A private X server for one test: `Xvfb -displayfd` on a display number it picks itself.

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class PrivateXvfb {
  public:
    /// With RECORD unless `record` is false; throws when the server does not come up.
    explicit PrivateXvfb(bool record = true);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    /// ":N"
    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

/// Runs a command to its end with `DISPLAY` set, answering its standard output.
std::string run_on_display(const std::string& display, const std::vector<std::string>& argv,
                           const std::string& input = {});

}  // namespace test_support
