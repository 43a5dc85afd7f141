/*
 * Fills a registry with the page's facilities, each built by its own maker; only the file facility
 * and the notifications take settings from the caller.
 */
#include "framework/facilities/page_facilities.hpp"

#include "framework/facilities/clipboard_facility.hpp"
#include "framework/facilities/dialog_facility.hpp"
#include "framework/facilities/fs_facility.hpp"
#include "framework/facilities/http_facility.hpp"
#include "framework/facilities/notification_facility.hpp"
#include "framework/facilities/opener_facility.hpp"
#include "framework/facilities/window_facility.hpp"

namespace framework {

void register_page_facilities(FacilityRegistry& registry, const std::string& app_name,
                              const FsFacilityOptions& fs) {
    // Built without an executor, so the engine brings its own context, run by a thread that starts
    // with the first request.
    registry.add(make_http_facility());
    registry.add(make_fs_facility(fs));
    registry.add(make_dialog_facility());
    registry.add(make_clipboard_facility());
    registry.add(make_notification_facility(app_name));
    registry.add(make_opener_facility());
    registry.add(make_window_facility());
}

}  // namespace framework
