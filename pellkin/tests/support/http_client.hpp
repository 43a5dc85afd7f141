#pragma once
/// A small blocking HTTP/1.1 client on raw sockets, so that tests control every byte sent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first value of a header, matched without regard to case.
    std::optional<std::string> header(const std::string& name) const;
    nlohmann::json json() const;
};

struct Call {
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    bool host = true;  ///< add "Host: 127.0.0.1:<port>" unless `headers` names one
};

/// Sends one request on a fresh connection and reads the answer until the server closes it.
Reply request(std::uint16_t port, const Call& call);

/// Sends raw bytes and answers everything the server wrote until it closed the connection.
std::string exchange_raw(std::uint16_t port, const std::string& bytes);

/// Parses the first answer of a raw exchange.
Reply parse_reply(const std::string& raw);

/// Whether something listens on 127.0.0.1:port.
bool port_in_use(std::uint16_t port);

}  // namespace test_support
