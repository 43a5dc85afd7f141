#pragma once
/// The desktop driver `NutService` and its permission probe.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "async_pause.hpp"
#include "services/desktop_facility.hpp"
#include "services/driver.hpp"
#include "services/operations.hpp"

namespace boost::asio {
class thread_pool;
}

namespace pellkin::services {

/// What the desktop lets the companion do, with hints for each missing permission.
struct PermissionReport {
    std::string platform;
    bool accessibility = false;
    bool screen_recording = false;
    std::vector<std::string> messages;
};

/// The platform identifier of this build.
constexpr std::string_view platform_identifier = "linux";

/// Probes the permissions; it returns without waiting. On this platform everything is granted.
PermissionReport check_macos_permissions();

/// The probe for a given platform: only "darwin" touches the facility.
PermissionReport check_macos_permissions(std::string_view platform, DesktopFacility* facility);

/// The report with the keys `platform`, `accessibility`, `screen_recording`, `messages` in that order.
nlohmann::ordered_json write_report(const PermissionReport& report);

/// Turns a caller's key name into the facility's (table lookup in lower case; misses unchanged).
std::string normalize_key_name(const std::string& name);

/// What tests may replace; the program uses the defaults.
struct DriverSeams {
    std::unique_ptr<DesktopFacility> facility;  ///< the X11 facility when empty
    std::string platform = std::string(platform_identifier);
    std::string version_file = "/proc/version";
    std::string powershell = "powershell.exe";
    std::function<double()> monotonic_seconds;                   ///< the capture cache's clock
    std::function<common::result<Bytes>(const Image&)> encoder;  ///< JPEG at quality 80 when empty
    Pause pause;                                                 ///< the awaited waits
    /// Lets those that wait only to look at the desktop (a screenshot, the pointer) go first,
    /// between two stretches of a typing without pauses; none: the typing keeps its turn.
    std::function<boost::asio::awaitable<void>()> give_way;
};

/// Every facility call runs on the driver's own thread, so that its pauses hold only the caller's
/// coroutine; the event loop serves everything else meanwhile. Callers keep the order of desktop
/// steps (the executor through its lane); the awaited pauses, those between typed characters
/// included, let other actions take their turns.
class NutService final : public Driver, public DriverOperations {
  public:
    /// `fallback` is the screen size used when the facility cannot tell it.
    explicit NutService(ScreenSize fallback, DriverSeams seams = {});
    ~NutService() override;

    boost::asio::awaitable<common::status> cleanup() override;

    boost::asio::awaitable<common::status> mouse_move_event(models::Coordinates target) override;
    boost::asio::awaitable<common::status> mouse_click_event(models::MouseButton button) override;
    boost::asio::awaitable<common::status> mouse_button_event(models::MouseButton button,
                                                              bool pressed) override;
    boost::asio::awaitable<common::status> mouse_wheel_event(std::string direction,
                                                             std::int64_t amount) override;
    boost::asio::awaitable<common::status> hold_keys(const models::KeyList& keys, bool hold) override;
    boost::asio::awaitable<common::status> send_keys(const models::KeyList& keys,
                                                     std::optional<double> delay) override;
    boost::asio::awaitable<common::status> type_text(const std::string& text,
                                                     std::optional<double> delay) override;
    boost::asio::awaitable<common::status> paste_text(const std::string& text) override;
    boost::asio::awaitable<common::result<Bytes>> screendump() override;
    boost::asio::awaitable<common::result<models::Coordinates>> get_cursor_position() override;
    boost::asio::awaitable<common::result<ScreenSize>> get_screen_dimensions() override;
    boost::asio::awaitable<void> release_input(const models::KeyList& keys,
                                               const std::vector<models::MouseButton>& buttons) override;

    /// Fills the screen-size context once, from the facility or the fall-back.
    void initialize_screen_context();

    /// The probe on this driver's facility and platform.
    PermissionReport check_permissions();

    /// How long one `type_text` or `type_keys` may type, the pauses between its characters or
    /// keys included.
    static constexpr std::chrono::seconds longest_typing{models::longest_action_ms / 1000};
    /// Characters typed in one facility call when no delay is asked for.
    static constexpr std::size_t characters_per_stretch = 32;

  private:
    /// Refuses a typing of `count` characters or keys with `delay_ms` between two before any is
    /// typed when the delay or the whole plan is longer than a typing may take.
    static common::status check_typing_plan(std::size_t count, double delay_ms, std::string_view what);
    boost::asio::awaitable<common::status> type_characters(const std::string& text,
                                                           std::optional<double> delay);
    common::result<bool> in_wsl() const;
    common::status move(models::Coordinates target);
    common::status click(models::MouseButton button);
    common::status move_mouse_windows(models::Coordinates target);
    common::status click_mouse_windows(models::MouseButton button);

    ScreenSize m_fallback;
    DriverSeams m_seams;
    std::optional<ScreenSize> m_screen_context;
    std::optional<Bytes> m_screenshot_cache;
    double m_cache_timestamp = 0;
    static constexpr double cache_ttl = 2.0;
    // Last, so that its thread has ended before the facility goes.
    std::unique_ptr<boost::asio::thread_pool> m_worker;
};

}  // namespace pellkin::services
