/*
 * Turns each request into a JSON object and appends it to a bounded array, oldest first.
 */
#include "request_log.hpp"

#include "url_codec.hpp"

namespace standin {

namespace {
// A long test run keeps its memory bounded; the tests read the latest requests.
constexpr std::size_t max_entries = 20'000;
}  // namespace

void RequestLog::add(std::string_view method, std::string_view path, std::string_view query,
                     const std::map<std::string, std::string>& headers, const std::string& body) {
    nlohmann::json parsed = nullptr;
    if (!body.empty()) {
        parsed = nlohmann::json::parse(body, nullptr, false);
        // Falls back to the raw text when the body does not parse; an empty body stays null.
        if (parsed.is_discarded()) parsed = body;
    }
    nlohmann::json query_json = nlohmann::json::object();
    // A key given twice keeps its later value.
    for (const auto& [key, value] : parse_query(query)) query_json[key] = value;
    // At 20,000 entries the oldest goes before the new one is added, so positions shift by one.
    if (m_entries.size() >= max_entries) m_entries.erase(m_entries.begin());
    m_entries.push_back({{"method", std::string(method)},
                         {"path", std::string(path)},
                         {"query", std::move(query_json)},
                         {"headers", headers},
                         {"body", std::move(parsed)}});
}

}  // namespace standin
