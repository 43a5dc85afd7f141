/*
 * Stands in for a real desktop by writing calls as text lines into a log the test owns, and by
 * answering from fields the test sets beforehand. Actions that return a status go through
 * record(), which logs the line and then looks it up in `fail`; size, capture and release write
 * their lines directly. Reading the pointer leaves no line and answers `pointer`, which a
 * successful move updates.
 */
#pragma once
/// A recording desktop facility: every call becomes one line of the shared call log.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "services/desktop_facility.hpp"

namespace test_support {

class FakeFacility final : public pellkin::services::DesktopFacility {
  public:
    using Coordinates = pellkin::models::Coordinates;
    using MouseButton = pellkin::models::MouseButton;

    // Only a reference is kept, so the log must outlive the facility.
    explicit FakeFacility(std::vector<std::string>& log) : m_calls(log) {}

    std::map<std::string, std::string> fail;  ///< call line → error text
    Coordinates pointer{500, 400};
    // When false, a move still reports success but `pointer` keeps its old value.
    bool moves_stick = true;
    bool size_fails = false;
    std::string pointer_failure;
    std::string capture_failure;
    int capture_width = 64;

    common::result<Coordinates> pointer_position() override {
        if (!pointer_failure.empty()) return common::fail(pointer_failure);
        return pointer;
    }
    common::result<pellkin::services::ScreenSize> screen_size() override {
        m_calls.push_back("size");
        if (size_fails) return common::fail("no screen");
        return pellkin::services::ScreenSize{1920, 1080};
    }
    common::status move_pointer(Coordinates target) override {
        auto done = record(fmt::format("move {},{}", target.x, target.y));
        if (done && moves_stick) pointer = target;
        return done;
    }
    common::status click(MouseButton button) override {
        return record(fmt::format("click {}", name(button)));
    }
    common::status button(MouseButton button, bool down) override {
        return record(fmt::format("button {} {}", name(button), down ? "down" : "up"));
    }
    common::status scroll(std::int64_t units) override { return record(fmt::format("scroll {}", units)); }
    common::status key(const std::string& key, bool down) override {
        return record(fmt::format("key {} {}", key, down ? "down" : "up"));
    }
    common::status tap(const std::string& key) override { return record("tap " + key); }
    common::status type(const std::string& text, bool then_pause) override {
        // The text "hi" gives "type hi", or "type hi (no pause)" when then_pause is false.
        return record(fmt::format("type {}{}", text, then_pause ? "" : " (no pause)"));
    }
    common::status chord(const std::vector<std::string>& keys) override {
        return record(fmt::format("chord {}", fmt::join(keys, "+")));
    }
    void release(const std::vector<std::string>& keys, const std::vector<MouseButton>& buttons) override {
        std::vector<std::string> names;
        for (auto b : buttons) names.push_back(name(b));
        // There is no status to return, so the line bypasses record() and an entry in `fail` has
        // no effect on it. Releasing ctrl alone gives "release [ctrl] []".
        m_calls.push_back(fmt::format("release [{}] [{}]", fmt::join(keys, ","), fmt::join(names, ",")));
    }
    common::result<pellkin::services::Image> capture() override {
        m_calls.push_back("capture");
        if (!capture_failure.empty()) return common::fail(capture_failure);
        pellkin::services::Image image;
        // The default width of 64 gives 64 x 48 pixels, a stride of 192 and 9216 grey bytes. A
        // width of 0 also empties height, stride and pixels, so the capture succeeds with an empty
        // image.
        image.width = capture_width;
        image.height = capture_width > 0 ? 48 : 0;
        image.stride = image.width * 3;
        image.format = pellkin::services::PixelFormat::rgb;
        image.pixels.assign(static_cast<std::size_t>(image.stride * image.height), 0x7f);
        return image;
    }
    common::status set_clipboard(const std::string& text) override { return record("clipboard " + text); }

  private:
    static std::string name(MouseButton button) { return std::string(pellkin::models::to_text(button)); }
    common::status record(std::string line) {
        // Logged before the lookup, so a call that is made to fail still shows in the log. The key
        // is the whole line: an entry for "move 10,20" fails that target and no other.
        m_calls.push_back(line);
        if (auto found = fail.find(line); found != fail.end()) return common::fail(found->second);
        return {};
    }
    std::vector<std::string>& m_calls;
};

}  // namespace test_support
