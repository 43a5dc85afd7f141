#pragma once
/// Requests and answers as the routes see them, free of the server library's types.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellkin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// One request: method, target split into path and query, headers as received, body.
struct Request {
    std::string method;
    std::string target;
    std::string path;
    Headers headers;
    std::string body;
    std::string client;  ///< the peer's address, for the access line

    /// The first value of a header, matched without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

/// One answer: status, extra headers, body and its content type.
struct Response {
    unsigned status = 200;
    Headers headers;
    std::string_view content_type;  ///< always a literal, so that answers never copy it
    std::string body;

    /// A JSON answer; key order is kept as written.
    static Response json(unsigned status, const nlohmann::ordered_json& body);
    /// {"detail": text} under `status`.
    static Response detail(unsigned status, std::string_view text);

    void set_header(std::string name, std::string value);
};

}  // namespace pellkin::http
