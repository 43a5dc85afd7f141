#pragma once
/// One route of the service: method, path and the coroutine that answers it.

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "models/computer_actions.hpp"

namespace pellkin::http {

using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;
/// A handler of a route whose body is an action record, read before the handler runs.
using ActionHandler = std::function<boost::asio::awaitable<Response>(models::ComputerAction)>;

struct Route {
    std::string method;
    std::string path;
    Handler handler;               ///< set for routes without an action body
    ActionHandler action_handler;  ///< set for the action routes
};

using Routes = std::vector<Route>;

}  // namespace pellkin::http
