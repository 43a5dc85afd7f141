/*
 * Feeds tray, close and second-launch events to the window handlers and compares the calls that a
 * RecordingApp logs. Each test or table case starts with a fresh application, so its log holds
 * just the calls of that case. The handlers act on the window labelled "main", which a test must
 * add first; the last test leaves it out.
 */
#include "shell/window_handlers.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"

namespace {

using framework::ButtonState;
using framework::PointerButton;
using framework::TrayIconEvent;
using Strings = std::vector<std::string>;

// The order is part of the check: from the tray the window is shown before it is unminimised,
// while a second launch does it the other way round.
const Strings back_from_tray{"main.show", "main.unminimize", "main.set_focus"};

TEST(TrayHandlers, MenuItemsActByTheirId) {
    struct Case {
        const char* id;
        Strings expected;
    };
    // Ids must match exactly: a different case, an empty id or a trailing space does nothing.
    const Case cases[] = {
        {"quit", {"exit 0"}}, {"show_window", back_from_tray}, {"Quit", {}}, {"", {}}, {"show_window ", {}},
    };
    for (const auto& c : cases) {
        test_support::RecordingApp app;
        app.add_window("main");
        tarnwick::shell::on_tray_menu_event(app, c.id);
        EXPECT_EQ(app.log, c.expected) << c.id;
    }
}

TEST(TrayHandlers, OnlyALeftReleaseOnTheIconShowsTheWindow) {
    struct Case {
        const char* name;
        TrayIconEvent event;
        bool acts;
    };
    using Kind = TrayIconEvent::Kind;
    // Kind, button and state must all fit. Acting on the press as well would show the window twice
    // per click, and the double click is ignored even though it carries a left release.
    const Case cases[] = {
        {"left release", {Kind::click, PointerButton::left, ButtonState::up}, true},
        {"left press", {Kind::click, PointerButton::left, ButtonState::down}, false},
        {"right release", {Kind::click, PointerButton::right, ButtonState::up}, false},
        {"middle release", {Kind::click, PointerButton::middle, ButtonState::up}, false},
        {"double click", {Kind::double_click, PointerButton::left, ButtonState::up}, false},
        {"enter", {Kind::enter, PointerButton::left, ButtonState::up}, false},
        {"move", {Kind::move, PointerButton::left, ButtonState::up}, false},
        {"leave", {Kind::leave, PointerButton::left, ButtonState::up}, false},
    };
    for (const auto& c : cases) {
        test_support::RecordingApp app;
        app.add_window("main");
        tarnwick::shell::on_tray_icon_event(app, c.event);
        EXPECT_EQ(app.log, c.acts ? back_from_tray : Strings{}) << c.name;
    }
}

TEST(WindowHandlers, ClosingMainHidesItAndOtherWindowsClose) {
    test_support::RecordingApp app;
    app.add_window("main");
    app.add_window("about");

    // Closing main is turned into hiding: the request is marked as prevented and the window is
    // hidden instead.
    framework::CloseRequest main_close{"main"};
    tarnwick::shell::on_main_window_close_requested(app, main_close);
    EXPECT_TRUE(main_close.prevented);

    // The same handler also receives other windows' requests and lets them through, with no call
    // logged for them.
    framework::CloseRequest about_close{"about"};
    tarnwick::shell::on_main_window_close_requested(app, about_close);
    EXPECT_FALSE(about_close.prevented);
    EXPECT_EQ(app.log, (Strings{"main.hide"}));
}

TEST(WindowHandlers, SecondLaunchUnminimisesBeforeShowing) {
    test_support::RecordingApp app;
    app.add_window("main");
    testing::internal::CaptureStdout();
    // The arguments and folder of the second launch leave no trace in the output or the log.
    tarnwick::shell::activate_existing_instance(app, {"--flag", "file.txt"}, "/somewhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "已经有实例在运行，激活现有窗口\n");
    EXPECT_EQ(app.log, (Strings{"main.unminimize", "main.show", "main.set_focus"}));
}

TEST(WindowHandlers, WithoutMainEveryHandlerDoesNothing) {
    test_support::RecordingApp app;
    // Another window is present on purpose: it must not be used in place of main.
    app.add_window("about");
    tarnwick::shell::on_tray_menu_event(app, "show_window");
    tarnwick::shell::on_tray_icon_event(app, TrayIconEvent{});
    framework::CloseRequest close{"main"};
    tarnwick::shell::on_main_window_close_requested(app, close);
    testing::internal::CaptureStdout();
    tarnwick::shell::activate_existing_instance(app, {}, "");
    // Ends the capture and drops the text, as this test makes no claim about the message.
    testing::internal::GetCapturedStdout();
    // With no main window to hide, the close request must go through.
    EXPECT_FALSE(close.prevented);
    EXPECT_TRUE(app.log.empty());
}

}  // namespace
