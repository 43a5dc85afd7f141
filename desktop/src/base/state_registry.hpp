#pragma once
/// Managed states: one shared value per type, registered at start-up and fetched by commands.

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tarnwick::base {

class StateRegistry {
  public:
    /// Registers `value` as the state of type T; a second registration of T is ignored.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        const std::type_index key(typeid(T));
        if (m_states.emplace(key, std::static_pointer_cast<void>(std::move(value))).second)
            m_order.push_back(key);
    }
    /// The state of type T, or null when none is registered.
    template <class T>
    T* get() const {
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    /// The registered types in the order they were registered.
    const std::vector<std::type_index>& order() const { return m_order; }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    std::vector<std::type_index> m_order;
};

}  // namespace tarnwick::base
