/*
 * Settles a call with whichever answer comes first and turns exceptions from a call's body into
 * rejections. Both ways of answering share one once_flag, so a value and a text cannot both get
 * through.
 */
#include "framework/ipc.hpp"

#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

namespace framework {

bool Responder::answered() const {
    return m_answered->load();
}

void Responder::answer(bool ok, OrderedJson value) {
    std::call_once(*m_once, [&] {
        // Set before the sink runs, so `answered` is already true while the sink delivers.
        m_answered->store(true);
        m_sink(ok, std::move(value));
    });
}

void Responder::resolve_text(std::string_view json_text) {
    std::call_once(*m_once, [&] {
        m_answered->store(true);
        if (m_text_sink) return m_text_sink(json_text);
        // Parsing is told not to throw: bad text gives a discarded value, and the call is
        // rejected.
        OrderedJson value = OrderedJson::parse(json_text, nullptr, false);
        if (value.is_discarded()) return m_sink(false, "the answer is not JSON");
        m_sink(true, std::move(value));
    });
}

std::string exception_message(const std::string& command, std::exception_ptr error) {
    // Stays as it is when what was thrown is not a std::exception.
    std::string message = "unknown error";
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& caught) {
        message = caught.what();
    } catch (...) {
    }
    spdlog::error("command {} failed: {}", command, message);
    return message;
}

void run_guarded(const std::string& command, Responder& responder, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        responder.reject(exception_message(command, std::current_exception()));
    }
}

// The result points into `body`, so it is good only while that member stays in place.
const nlohmann::json* body_member(const Body& body, const std::string& key) {
    const auto* object = std::get_if<nlohmann::json>(&body);
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

}  // namespace framework
