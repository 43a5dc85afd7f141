/*
 * Blanks secrets in the JSON text of two configurations. One path nulls three fixed top-level
 * keys; the other walks the whole tree, and once a key counts as secret, the strings at any depth
 * below it are replaced.
 */
#include "diagnostics/secret_redaction.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace tarnwick::diagnostics {

namespace {

constexpr std::string_view redacted = "[redacted]";

std::string dump(const auto& json) {
    // Invalid UTF-8 becomes a replacement character here; the default handler would throw.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Numbers, booleans and nulls keep their values; strings nested in arrays or objects are reached
// by recursion.
void redact_all_texts(nlohmann::json& value) {
    if (value.is_string()) {
        value = redacted;
    } else if (value.is_structured()) {
        for (auto& item : value) redact_all_texts(item);
    }
}

void redact_secret_keys(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (is_secret_key(it.key())) {
                redact_all_texts(it.value());
            } else {
                redact_secret_keys(it.value());
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) redact_secret_keys(item);
    }
}

}  // namespace

bool is_secret_key(std::string_view key) {
    // "X-Api_Key" folds to "XApiKey", then "xapikey", which contains "apikey"; a word matches
    // anywhere in the key.
    std::string folded;
    for (char c : key) {
        if (c == '-' || c == '_') continue;
        folded += c;
    }
    folded = common::ascii_lower(folded);
    for (std::string_view word :
         {"apikey", "auth", "token", "secret", "password", "passwd", "cookie", "credential", "privatekey"}) {
        if (folded.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string redact_app_config(std::string_view text) {
    // With exceptions off, bad text yields a discarded value; ordered_json keeps the keys in
    // source order.
    auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return "{}";
    for (const char* key : {"token", "refreshToken", "systemFingerprint"}) {
        if (json.contains(key)) json[key] = nullptr;
    }
    return dump(json);
}

std::string redact_engine_config(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return "{}";
    redact_secret_keys(json);
    return dump(json);
}

}  // namespace tarnwick::diagnostics
