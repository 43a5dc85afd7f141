#include "http/message.hpp"

#include "common/text.hpp"

namespace pellkin::http {

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (common::iequals_ascii(key, name)) return std::string_view(value);
    return std::nullopt;
}

Response Response::json(unsigned status, const nlohmann::ordered_json& body) {
    Response answer;
    answer.status = status;
    answer.content_type = "application/json";
    // Texts from callers may hold broken UTF-8; the answer must stay valid JSON.
    answer.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return answer;
}

Response Response::detail(unsigned status, std::string_view text) {
    nlohmann::ordered_json body;
    body["detail"] = std::string(text);
    return json(status, body);
}

void Response::set_header(std::string name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (common::iequals_ascii(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace pellkin::http
