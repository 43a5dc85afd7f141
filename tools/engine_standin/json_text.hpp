#pragma once
/// The string field of a request body or a scenario step: the text under `key`, or empty when
/// the value is no object, lacks the key or holds something else there.

#include <string>

#include <nlohmann/json.hpp>

namespace standin {

inline std::string text_of(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace standin
