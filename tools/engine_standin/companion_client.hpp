#pragma once
// The engine's side of the computer-use companion: one action posted to the companion's action
// route over loopback, without an Origin header, as a real engine sends it.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace standin {

/// What the companion answered to one action, or why no answer came.
struct CompanionAnswer {
    bool reached = false;  ///< an HTTP answer arrived
    unsigned status = 0;   ///< its status code
    nlohmann::json body;   ///< its body as JSON (null when not JSON)
    std::string error;     ///< why nothing arrived, or why the address was refused
};

/// Splits "http://127.0.0.1:<port>/..." into host and port; only loopback hosts are accepted.
/// Answers false and leaves `error` set for any other address.
bool loopback_address(const std::string& url, std::string& host, std::string& port, std::string& error);

/// POSTs `action` as JSON to `companion_url` + "api/computer/action".
boost::asio::awaitable<CompanionAnswer> post_computer_action(std::string companion_url,
                                                             nlohmann::json action);

}  // namespace standin
