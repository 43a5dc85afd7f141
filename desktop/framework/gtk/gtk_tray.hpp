#pragma once
// GTK implementation of the tray icon. Only framework sources and GUI tests include this header.

#include <gtk/gtk.h>

#include <optional>

#include "framework/tray.hpp"

namespace framework::gtk {

/// The icon is a status icon: its button events tell left from right and press from release.
class GtkTray final : public Tray {
  public:
    GtkTray(Application& app, TraySettings settings);
    ~GtkTray() override;

    const TrayMenu& menu() const override { return m_settings.menu; }
    const std::string& tooltip() const override { return m_settings.tooltip; }

    GtkWidget* menu_widget() const { return m_menu; }
    GObject* status_icon() const;

    /// The tray event for a button event of the icon (none for event types it does not report).
    static std::optional<TrayIconEvent> icon_event_of(const GdkEventButton& event);

  private:
    static gboolean on_button(GObject*, GdkEventButton* event, gpointer self);
    static void on_popup(GObject*, guint button, guint time, gpointer self);

    Application& m_app;
    TraySettings m_settings;
    GtkWidget* m_menu = nullptr;
    GObject* m_icon = nullptr;
};

}  // namespace framework::gtk
