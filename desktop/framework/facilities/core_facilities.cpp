/*
 * Builds the app, event and log facilities as tables of command handlers and adds them to a
 * registry. A handler reads its arguments first and rejects with the reader's own error at the
 * first bad one, so a refused call has no effect; otherwise it acts and resolves, with null where
 * there is nothing to tell. Event commands go to the application, which keeps the listeners, and
 * log lines go to spdlog's default logger.
 */
#include "framework/facilities/core_facilities.hpp"

#include <spdlog/spdlog.h>

#include "framework/application.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace framework {

namespace {

// The payload of an emit: any JSON value; null when absent.
common::result<nlohmann::json> payload_of(const FacilityCall& call) {
    // Three outcomes: an error, a null pointer for an absent payload, or a pointer to the value,
    // which is copied so that the emit can own it.
    auto payload = call.args().optional_value("payload");
    if (!payload) return common::fail(payload.error());
    return *payload == nullptr ? nlohmann::json() : **payload;
}

}  // namespace

Facility make_app_facility() {
    Facility facility{"app", {}, {}};
    facility.commands["version"] = [](FacilityCall& call) {
        call.responder->resolve(call.app.context().version);
    };
    facility.commands["name"] = [](FacilityCall& call) {
        call.responder->resolve(call.app.context().product_name);
    };
    facility.commands["identifier"] = [](FacilityCall& call) {
        call.responder->resolve(call.app.context().identifier);
    };
    return facility;
}

Facility make_event_facility() {
    Facility facility{"event", {}, {}};
    facility.commands["listen"] = [](FacilityCall& call) {
        auto event = call.args().text("event");
        if (!event) return call.responder->reject(event.error());
        // The cast is unchecked: this facility may only serve an application that really is a
        // GtkApp.
        auto& app = static_cast<gtk::GtkApp&>(call.app);
        // The answer is what the page later passes back as `eventId` to `unlisten`, which also
        // hands on the window label.
        call.responder->resolve(app.add_listener(call.window_label, *event));
    };
    facility.commands["unlisten"] = [](FacilityCall& call) {
        auto id = call.args().count("eventId");
        if (!id) return call.responder->reject(id.error());
        static_cast<gtk::GtkApp&>(call.app).remove_listener(call.window_label, static_cast<int>(*id));
        call.responder->resolve(nullptr);
    };
    facility.commands["emit"] = [](FacilityCall& call) {
        auto event = call.args().text("event");
        if (!event) return call.responder->reject(event.error());
        auto payload = payload_of(call);
        if (!payload) return call.responder->reject(payload.error());
        call.app.emit(*event, std::move(*payload));
        call.responder->resolve(nullptr);
    };
    facility.commands["emit_to"] = [](FacilityCall& call) {
        auto args = call.args();
        auto target = args.text("target");
        if (!target) return call.responder->reject(target.error());
        auto event = args.text("event");
        if (!event) return call.responder->reject(event.error());
        auto payload = payload_of(call);
        if (!payload) return call.responder->reject(payload.error());
        // Unlike `emit`, this names a target; both arguments and the payload have been read by
        // now, so nothing is sent for a call that is refused.
        call.app.emit_to(*target, *event, std::move(*payload));
        call.responder->resolve(nullptr);
    };
    return facility;
}

Facility make_log_facility() {
    Facility facility{"log", {}, {}};
    facility.commands["log"] = [](FacilityCall& call) {
        auto args = call.args();
        auto level = args.count("level");
        if (!level) return call.responder->reject(level.error());
        // This check also guards the table lookup below, where the level less one is the index.
        if (*level < 1 || *level > 5) {
            return call.responder->reject(args.invalid_args(
                "level", "invalid value: integer `" + std::to_string(*level) + "`, expected 1 to 5"));
        }
        auto message = args.optional_text("message");
        if (!message) return call.responder->reject(message.error());
        auto location = args.optional_text("location");
        if (!location) return call.responder->reject(location.error());
        // The order must follow the page's numbering: level 4 picks levels[3], which is warn.
        static constexpr spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug,
                                                               spdlog::level::info, spdlog::level::warn,
                                                               spdlog::level::err};
        auto logger = spdlog::default_logger();
        const auto chosen = levels[*level - 1];
        // An absent location and an empty one are treated alike, so the other branch can
        // dereference it without a further check.
        if (location->value_or("").empty()) {
            logger->log(chosen, "{}", message->value_or(""));
        } else {
            // The page's texts are passed as arguments, never as the format, so braces in them are
            // logged as they stand.
            logger->log(chosen, "[{}] {}", **location, message->value_or(""));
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
