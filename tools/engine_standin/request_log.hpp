#pragma once
// Every request the stand-in received, in order, for tests to read back over HTTP at
// GET /__standin/requests (beside the engine's routes, never under one of its paths).

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {

class RequestLog {
  public:
    /// Records one request; a body that is JSON is kept as JSON, any other as text.
    void add(std::string_view method, std::string_view path, std::string_view query,
             const std::map<std::string, std::string>& headers, const std::string& body);
    /// The requests so far: {method, path, query, headers, body}.
    const nlohmann::json& all() const { return m_entries; }

  private:
    nlohmann::json m_entries = nlohmann::json::array();
};

}  // namespace standin
