/*
 * Puts an icon in the desktop's tray and passes menu choices and mouse button events on to the
 * application's callbacks. The factory checks the image and the display before it builds the tray,
 * as the constructor checks neither. The constructor moves the settings into the object, builds
 * the menu from them and connects the signals. From then on the callbacks reach the settings
 * through raw pointers, so the destructor must cut those connections while the members still
 * exist.
 */
#include "framework/gtk/gtk_tray.hpp"

#include "framework/application.hpp"

namespace framework {

common::result<std::unique_ptr<Tray>> create_tray(Application& app, TraySettings settings) {
    // Four bytes per pixel are required: a 32 by 32 icon needs at least 4096 bytes, and a longer
    // buffer passes. The cast comes first so that the product is computed in size_t, not int.
    if (settings.icon_rgba.empty() || settings.icon_width <= 0 || settings.icon_height <= 0 ||
        settings.icon_rgba.size() <
            static_cast<std::size_t>(settings.icon_width) * settings.icon_height * 4) {
        return common::fail("the tray icon has no image");
    }
    if (gdk_display_get_default() == nullptr) return common::fail("no display");
    return std::unique_ptr<Tray>(std::make_unique<gtk::GtkTray>(app, std::move(settings)));
}

}  // namespace framework

namespace framework::gtk {

namespace {

// One per menu item, on the heap. The handler points into the tray's own settings, so a binding
// must not be used after the tray is gone.
struct ItemBinding {
    GtkTray* tray;
    Application* app;
    std::function<void(Application&, const std::string&)>* handler;
    std::string id;
};

}  // namespace

// GtkStatusIcon is deprecated in GTK 3; without this pair of macros each use would warn.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkTray::GtkTray(Application& app, TraySettings settings) : m_app(app), m_settings(std::move(settings)) {
    m_menu = gtk_menu_new();
    // Turns the floating reference into one the tray owns, which the destructor releases.
    g_object_ref_sink(m_menu);
    for (const auto& item : m_settings.menu.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        gtk_widget_set_name(widget, item.id.c_str());
        auto* binding = new ItemBinding{this, &m_app, &m_settings.on_menu_event, item.id};
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* b = static_cast<ItemBinding*>(data);
                if (*b->handler) (*b->handler)(*b->app, b->id);
            }),
            binding, [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
    }
    gtk_widget_show_all(m_menu);

    // g_bytes_new copies the pixels, and the pixbuf holds its own reference to that copy.
    GBytes* bytes = g_bytes_new(m_settings.icon_rgba.data(), m_settings.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, m_settings.icon_width,
                                                  m_settings.icon_height, m_settings.icon_width * 4);
    g_bytes_unref(bytes);
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(icon, m_settings.tooltip.c_str());
    gtk_status_icon_set_visible(icon, TRUE);
    m_icon = G_OBJECT(icon);
    g_signal_connect(m_icon, "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
    // Press and release share a handler, which tells them apart by the event's type.
    g_signal_connect(m_icon, "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(m_icon, "popup-menu", G_CALLBACK(&GtkTray::on_popup), this);
}

GtkTray::~GtkTray() {
    if (m_icon != nullptr) {
        // Comes before the unref because GTK may hold further references to the icon, and a later
        // signal would reach a deleted tray.
        g_signal_handlers_disconnect_by_data(m_icon, this);
        gtk_status_icon_set_visible(GTK_STATUS_ICON(m_icon), FALSE);
        g_object_unref(m_icon);
    }
    if (m_menu != nullptr) {
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
    }
}

GObject* GtkTray::status_icon() const {
    return m_icon;
}

std::optional<TrayIconEvent> GtkTray::icon_event_of(const GdkEventButton& event) {
    TrayIconEvent out;
    switch (event.button) {
        case 1:
            out.button = PointerButton::left;
            break;
        case 2:
            out.button = PointerButton::middle;
            break;
        case 3:
            out.button = PointerButton::right;
            break;
        default:
            return std::nullopt;
    }
    switch (event.type) {
        case GDK_BUTTON_PRESS:
            out.kind = TrayIconEvent::Kind::click;
            out.state = ButtonState::down;
            break;
        case GDK_BUTTON_RELEASE:
            out.kind = TrayIconEvent::Kind::click;
            out.state = ButtonState::up;
            break;
        // GDK sends this after the second ordinary press, so a double click also reports its
        // single clicks.
        case GDK_2BUTTON_PRESS:
            out.kind = TrayIconEvent::Kind::double_click;
            out.state = ButtonState::down;
            break;
        default:
            return std::nullopt;
    }
    return out;
}

gboolean GtkTray::on_button(GObject*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    if (auto tray_event = icon_event_of(*event); tray_event && tray->m_settings.on_icon_event) {
        tray->m_settings.on_icon_event(tray->m_app, *tray_event);
    }
    return FALSE;  // the status icon's own handling (the menu on a right click) goes on
}

void GtkTray::on_popup(GObject*, guint, guint, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    // With no event given, GTK uses the one being handled to place the menu.
    gtk_menu_popup_at_pointer(GTK_MENU(tray->m_menu), nullptr);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace framework::gtk
