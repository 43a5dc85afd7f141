/*
 * Builds menu items and menus from checked input and answers a message instead of a value when a
 * check fails.
 */
#include "framework/tray.hpp"

#include <set>

#include <fmt/format.h>

#include "common/text.hpp"

namespace framework {

common::result<TrayMenuItem> make_tray_menu_item(std::string id, std::string text, bool enabled,
                                                 std::optional<std::string> accelerator) {
    if (id.empty()) return common::fail("a menu item needs an id");
    // The lossy conversion changes only invalid text, so a difference refuses the item.
    if (common::utf8_lossy(text) != text)
        return common::fail(fmt::format("the text of menu item {} is not UTF-8", id));
    return TrayMenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

common::result<TrayMenu> make_tray_menu(std::vector<TrayMenuItem> items) {
    std::set<std::string> ids;
    for (const auto& item : items) {
        // The insert reports false for an id already seen; on_menu_event could not tell such items
        // apart.
        if (!ids.insert(item.id).second)
            return common::fail(fmt::format("two menu items share the id {}", item.id));
    }
    return TrayMenu{std::move(items)};
}

}  // namespace framework
