#pragma once
// The open event streams and what each still has to write: every published event reaches
// every stream that is open at that moment, in publication order.

#include <functional>
#include <list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {

class EventHub {
  public:
    /// One open stream: the text waiting to be written, and how to wake its writer.
    struct Subscriber {
        std::string pending;
        std::function<void()> wake;
    };
    using Handle = std::list<Subscriber>::iterator;

    /// `eol` ends every line of the stream ("\n", or "\r\n" for the carriage-return knob);
    /// `split_data` writes each event's JSON over two data lines instead of one.
    explicit EventHub(std::string eol, bool split_data = false)
        : m_eol(std::move(eol)), m_split_data(split_data) {}

    /// Sends {"type", "properties"} to every open stream.
    void publish(std::string_view type, const nlohmann::json& properties);
    /// Registers a stream; `wake` is called whenever text is added to it.
    Handle subscribe(std::function<void()> wake);
    /// Forgets a stream (its writer has ended).
    void unsubscribe(Handle handle) { m_subscribers.erase(handle); }
    /// One event's text on the wire, as `publish` frames it.
    std::string frame(std::string_view type, const nlohmann::json& properties) const;

  private:
    std::string m_eol;
    bool m_split_data;
    std::list<Subscriber> m_subscribers;
};

}  // namespace standin
