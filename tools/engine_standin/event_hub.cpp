/*
 * Frames an event once as server-sent-event text and appends that same text to each open stream's
 * pending buffer, then wakes the stream's writer, which takes the text out in its own time.
 */
#include "event_hub.hpp"

namespace standin {

std::string EventHub::frame(std::string_view type, const nlohmann::json& properties) const {
    const auto dump = [](const nlohmann::json& value) {
        // Bytes that are not UTF-8 become the replacement character; the default handler would
        // throw.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (m_split_data) {
        // The object's two members on two data lines, which a reader joins with a line feed.
        return "data: {\"type\":" + dump(std::string(type)) + "," + m_eol +
               "data: \"properties\":" + dump(properties) + "}" + m_eol + m_eol;
    }
    nlohmann::json event = nlohmann::json::object();
    event["type"] = type;
    event["properties"] = properties;
    return "data: " + dump(event) + m_eol + m_eol;
}

void EventHub::publish(std::string_view type, const nlohmann::json& properties) {
    if (m_subscribers.empty()) return;
    const std::string text = frame(type, properties);
    for (auto& subscriber : m_subscribers) {
        subscriber.pending += text;
        if (subscriber.wake) subscriber.wake();
    }
}

EventHub::Handle EventHub::subscribe(std::function<void()> wake) {
    m_subscribers.push_back(Subscriber{std::string(), std::move(wake)});
    // List iterators survive other insertions and removals, so the handle holds until its own
    // unsubscribe.
    return std::prev(m_subscribers.end());
}

}  // namespace standin
