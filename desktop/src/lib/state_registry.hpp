#pragma once
/// Managed states: one shared value per type, registered at start-up and fetched by commands.

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace tarnwick::lib {

class StateRegistry {
public:
    /// Registers `value` as the state of type T; a second registration of T is ignored.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        m_states.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    /// The state of type T, or null when none is registered.
    template <class T>
    T* get() const {
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace tarnwick::lib
