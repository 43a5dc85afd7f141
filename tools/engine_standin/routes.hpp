#pragma once
// The stand-in engine's route table: method and path pattern to a handler that answers JSON.
// Patterns name path ids with "{}"; handlers get them percent-decoded.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

/// One request as a handler sees it.
struct Call {
    /// The path ids, in pattern order, percent-decoded.
    std::vector<std::string> params;
    /// The query, form-decoded.
    std::map<std::string, std::string> query;
    /// The JSON body; null when the request had none.
    nlohmann::json body;
    /// The request's headers, names in lower case.
    std::map<std::string, std::string> headers;

    /// The query value, or empty text.
    std::string query_value(const std::string& key) const;
};

/// A handler's answer: status, JSON body, and work to start once the answer is written.
struct Reply {
    unsigned status = 200;
    nlohmann::json body = true;
    std::function<void()> after;
    /// Sent instead of `body` where the answer's key order matters: `nlohmann::json` sorts its keys.
    std::optional<nlohmann::ordered_json> ordered_body = std::nullopt;
    /// Further answer headers, such as the cross-origin permission of a page's own request.
    std::vector<std::pair<std::string, std::string>> headers = {};
    /// For an answer written later: called instead of `after`, with what lets the answer be
    /// written, which it calls once.
    std::function<void(std::function<void()> write)> written_when = {};
};

/// 404 with {"message"}.
Reply not_found(std::string message);
/// 400 with {"message"}.
Reply bad_request(std::string message);

using Handler = std::function<Reply(const Call&)>;

class RouteTable {
  public:
    /// Adds a route; the first added match wins.
    void add(std::string method, std::string pattern, Handler handler);
    /// The handler for a request and its decoded path ids, or none.
    std::optional<std::pair<const Handler*, std::vector<std::string>>> match(std::string_view method,
                                                                             std::string_view path) const;

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

}  // namespace standin
