/*
 * Answers three HTTP routes by passing each request to the installed executor and turning its
 * result into a status and a JSON body. Without an executor the answer is 503; a failure text, or
 * an exception that guarded has turned into one, becomes 500 with a prefix naming the operation; a
 * value becomes 200.
 */
#include "computer_use/router.hpp"

#include <exception>

#include <fmt/format.h>

namespace pellkin::computer_use {

namespace {

using http::Response;

constexpr const char* not_initialized = "Computer service not initialized";

template <class T>
boost::asio::awaitable<common::result<T>> guarded(boost::asio::awaitable<common::result<T>> operation) {
    try {
        // The await has to sit inside the try: Asio starts the operation only when it is awaited,
        // so its exceptions surface here. The move is needed because an awaitable cannot be
        // copied.
        co_return co_await std::move(operation);
    } catch (const std::exception& error) {
        co_return common::fail(error.what());
    }
}

}  // namespace

boost::asio::awaitable<common::result<nlohmann::ordered_json>> run_action(
    ExecutorOperations& service, const models::ComputerAction& action) {
    co_return co_await guarded(service.action(action));
}

// The handlers capture this, so the router must outlive the list. They read m_service per request,
// so the executor may be installed after this call.
http::Routes ComputerRouter::routes() {
    http::Routes list;
    list.push_back({"POST", "/action", {}, [this](models::ComputerAction action) {
                        return execute_action(std::move(action));
                    }});
    list.push_back({"GET", "/screenshot", [this](const http::Request& r) { return take_screenshot(r); }, {}});
    list.push_back(
        {"GET", "/cursor-position", [this](const http::Request& r) { return get_cursor_position(r); }, {}});
    return list;
}

// The record is taken by value so that it lives in this coroutine's frame while run_action holds a
// reference to it.
boost::asio::awaitable<Response> ComputerRouter::execute_action(models::ComputerAction action) {
    if (!m_service) co_return Response::detail(503, not_initialized);
    auto answer = co_await run_action(*m_service, action);
    if (!answer) co_return Response::detail(500, fmt::format("Error executing action: {}", answer.error()));
    co_return Response::json(200, *answer);
}

boost::asio::awaitable<Response> ComputerRouter::take_screenshot(const http::Request&) {
    if (!m_service) co_return Response::detail(503, not_initialized);
    auto shot = co_await guarded(m_service->screenshot());
    if (!shot) co_return Response::detail(500, fmt::format("Error taking screenshot: {}", shot.error()));
    co_return Response::json(200, models::write_result(*shot));
}

boost::asio::awaitable<Response> ComputerRouter::get_cursor_position(const http::Request&) {
    if (!m_service) co_return Response::detail(503, not_initialized);
    auto position = co_await guarded(m_service->cursor_position());
    if (!position)
        co_return Response::detail(500, fmt::format("Error getting cursor position: {}", position.error()));
    co_return Response::json(200, models::write_result(*position));
}

}  // namespace pellkin::computer_use
