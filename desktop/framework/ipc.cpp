#include "framework/ipc.hpp"

#include <atomic>
#include <mutex>

namespace framework {

bool Responder::answered() const { return m_answered->load(); }

void Responder::answer(bool ok, OrderedJson value) {
    std::call_once(*m_once, [&] {
        m_answered->store(true);
        m_sink(ok, std::move(value));
    });
}

const nlohmann::json* body_member(const Body& body, const std::string& key) {
    const auto* object = std::get_if<nlohmann::json>(&body);
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

}  // namespace framework
