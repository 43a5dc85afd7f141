#include "framework/facilities/core_facilities.hpp"

#include <spdlog/spdlog.h>

#include "framework/application.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace framework {

namespace {

std::string text_member(const Body& body, const std::string& key) {
    const nlohmann::json* value = body_member(body, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

void reject_missing(FacilityCall& call, const std::string& key) {
    call.responder->reject("missing or invalid `" + key + "` for plugin:" + call.command);
}

}  // namespace

Facility make_app_facility() {
    Facility facility{"app", {}, {}};
    facility.commands["version"] = [](FacilityCall& call) { call.responder->resolve(call.app.context().version); };
    facility.commands["name"] = [](FacilityCall& call) { call.responder->resolve(call.app.context().product_name); };
    facility.commands["identifier"] = [](FacilityCall& call) {
        call.responder->resolve(call.app.context().identifier);
    };
    return facility;
}

Facility make_event_facility() {
    Facility facility{"event", {}, {}};
    facility.commands["listen"] = [](FacilityCall& call) {
        const std::string event = text_member(call.body, "event");
        if (event.empty()) return reject_missing(call, "event");
        auto& app = static_cast<gtk::GtkApp&>(call.app);
        call.responder->resolve(app.add_listener(call.window_label, event));
    };
    facility.commands["unlisten"] = [](FacilityCall& call) {
        const nlohmann::json* id = body_member(call.body, "eventId");
        if (id == nullptr || !id->is_number_integer()) return reject_missing(call, "eventId");
        static_cast<gtk::GtkApp&>(call.app).remove_listener(call.window_label, id->get<int>());
        call.responder->resolve(nullptr);
    };
    facility.commands["emit"] = [](FacilityCall& call) {
        const std::string event = text_member(call.body, "event");
        if (event.empty()) return reject_missing(call, "event");
        const nlohmann::json* payload = body_member(call.body, "payload");
        call.app.emit(event, payload ? *payload : nlohmann::json());
        call.responder->resolve(nullptr);
    };
    facility.commands["emit_to"] = [](FacilityCall& call) {
        const std::string event = text_member(call.body, "event");
        const std::string target = text_member(call.body, "target");
        if (event.empty()) return reject_missing(call, "event");
        if (target.empty()) return reject_missing(call, "target");
        const nlohmann::json* payload = body_member(call.body, "payload");
        call.app.emit_to(target, event, payload ? *payload : nlohmann::json());
        call.responder->resolve(nullptr);
    };
    return facility;
}

Facility make_log_facility() {
    Facility facility{"log", {}, {}};
    facility.commands["log"] = [](FacilityCall& call) {
        const nlohmann::json* level = body_member(call.body, "level");
        if (level == nullptr || !level->is_number_integer() || level->get<int>() < 1 || level->get<int>() > 5) {
            return reject_missing(call, "level");
        }
        static constexpr spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug,
                                                               spdlog::level::info, spdlog::level::warn,
                                                               spdlog::level::err};
        const std::string message = text_member(call.body, "message");
        const std::string location = text_member(call.body, "location");
        auto logger = spdlog::default_logger();
        if (location.empty()) {
            logger->log(levels[level->get<int>() - 1], "{}", message);
        } else {
            logger->log(levels[level->get<int>() - 1], "[{}] {}", location, message);
        }
        call.responder->resolve(nullptr);
    };
    return facility;
}

void register_core_facilities(FacilityRegistry& registry) {
    registry.add(make_app_facility());
    registry.add(make_event_facility());
    registry.add(make_log_facility());
}

}  // namespace framework
