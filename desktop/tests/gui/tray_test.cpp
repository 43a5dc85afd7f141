// The tray icon and menu as the toolkit builds them; no tray host is needed to build or use them.
#include <gtest/gtest.h>

#include "framework/application.hpp"
#include "framework/gtk/gtk_tray.hpp"
#include "shell/app_context.hpp"
#include "shell/window_handlers.hpp"
#include "support/temp_env.hpp"

// Declared by hand instead of through a header, so the signature has to match the definition the
// linker finds. The fixture puts the table's address into the context, so the table has to outlive
// the application.
const framework::AssetTable& gui_test_assets();

namespace {

// Members are built top to bottom and destroyed in reverse: the temporary environment exists
// before the application is created and goes away after it. The two vectors collect what the tray
// callbacks report, in order of arrival.
struct TrayFixture {
    test_support::TempEnv env;
    std::unique_ptr<framework::Application> app;
    std::vector<std::string> chosen;
    std::vector<framework::TrayIconEvent> pointer;

    TrayFixture() {
        framework::AppContext context;
        context.identifier = "com.example.tray-test";
        context.assets = &gui_test_assets();
        app = std::move(*framework::Application::create(std::move(context)));
    }

    framework::TraySettings settings() {
        framework::TraySettings s;
        s.menu =
            *framework::make_tray_menu({*framework::make_tray_menu_item("show_window", "显示窗口", true, {}),
                                        *framework::make_tray_menu_item("quit", "退出", true, {})});
        s.tooltip = "Tarnwick";
        s.icon_width = 32;
        s.icon_height = 32;
        s.icon_rgba = tarnwick::shell::default_window_icon();
        // Both callbacks capture the fixture's address, so it must neither move nor end while a
        // tray made from these settings lives. The tests declare the fixture before the tray, so
        // the tray is destroyed first.
        s.on_menu_event = [this](framework::Application&, const std::string& id) { chosen.push_back(id); };
        s.on_icon_event = [this](framework::Application&, const framework::TrayIconEvent& e) {
            pointer.push_back(e);
        };
        return s;
    }
};

TEST(Tray, MenuItemsAreBuiltInOrderAndReportTheirIds) {
    TrayFixture f;
    auto tray = framework::create_tray(*f.app, f.settings());
    ASSERT_TRUE(tray) << tray.error();
    // The widgets are reachable only through the GTK type; a null result would mean that
    // create_tray built a different kind of tray.
    auto* gtk_tray = dynamic_cast<framework::gtk::GtkTray*>(tray->get());
    ASSERT_NE(gtk_tray, nullptr);

    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_tray->menu_widget()));
    std::vector<std::string> labels;
    for (GList* item = children; item != nullptr; item = item->next) {
        labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)));
        EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(item->data)));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"显示窗口", "退出"}));
    // The items are activated in reverse order, index 1 (quit) and then index 0 (show_window), so
    // the recorded ids cannot match merely by following the menu order.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 1)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 0)));
    // This frees only the list nodes; the menu items still belong to the menu.
    g_list_free(children);
    EXPECT_EQ(f.chosen, (std::vector<std::string>{"quit", "show_window"}));
    // GtkStatusIcon is deprecated in GTK 3, so the warning is silenced around this one call. The
    // returned text is a fresh copy, which is why it is freed below.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gchar* tooltip = gtk_status_icon_get_tooltip_text(GTK_STATUS_ICON(gtk_tray->status_icon()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_STREQ(tooltip, "Tarnwick");
    g_free(tooltip);
}

TEST(Tray, IconButtonEventsTellButtonAndState) {
    TrayFixture f;
    auto tray = framework::create_tray(*f.app, f.settings());
    ASSERT_TRUE(tray) << tray.error();
    GObject* icon = dynamic_cast<framework::gtk::GtkTray&>(**tray).status_icon();
    struct Case {
        GdkEventType type;
        guint button;
        const char* signal;
    };
    // GDK numbers the buttons 1 left, 2 middle, 3 right. A double click has its own event type but
    // arrives through the same signal as a plain press.
    const Case cases[] = {{GDK_BUTTON_PRESS, 1, "button-press-event"},
                          {GDK_BUTTON_RELEASE, 1, "button-release-event"},
                          {GDK_BUTTON_RELEASE, 3, "button-release-event"},
                          {GDK_2BUTTON_PRESS, 1, "button-press-event"},
                          {GDK_BUTTON_RELEASE, 2, "button-release-event"}};
    for (const auto& c : cases) {
        GdkEvent* event = gdk_event_new(c.type);
        event->button.button = c.button;
        // The signal returns a boolean, so the emit call needs an address to write it to even
        // though the test does not look at it.
        gboolean handled = FALSE;
        g_signal_emit_by_name(icon, c.signal, event, &handled);
        gdk_event_free(event);
    }
    using framework::ButtonState;
    using framework::PointerButton;
    using Kind = framework::TrayIconEvent::Kind;
    // Stops the test on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(f.pointer.size(), 5u);
    const std::tuple<Kind, PointerButton, ButtonState> expected[] = {
        {Kind::click, PointerButton::left, ButtonState::down},
        {Kind::click, PointerButton::left, ButtonState::up},
        {Kind::click, PointerButton::right, ButtonState::up},
        {Kind::double_click, PointerButton::left, ButtonState::down},
        {Kind::click, PointerButton::middle, ButtonState::up}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::make_tuple(f.pointer[i].kind, f.pointer[i].button, f.pointer[i].state), expected[i])
            << i;
    }
}

TEST(Tray, AnIconWithoutAnImageIsRefused) {
    TrayFixture f;
    auto settings = f.settings();
    // Width and height still say 32 by 32, so only the missing pixels can cause the refusal.
    settings.icon_rgba = {};
    EXPECT_FALSE(framework::create_tray(*f.app, std::move(settings)));
}

TEST(Tray, TheShellTrayWithoutAContextIconIsFatal) {
    TrayFixture f;
    // The statement runs in a child process. If the tray started after all, the exit with 0 would
    // end that child with the wrong code and fail the expectation.
    EXPECT_EXIT(
        {
            // The test context has no icon: the shell's tray refuses to start without one.
            tarnwick::shell::create_shell_tray(*f.app);
            std::exit(0);
        },
        testing::ExitedWithCode(101), "创建系统托盘失败");
}

}  // namespace
