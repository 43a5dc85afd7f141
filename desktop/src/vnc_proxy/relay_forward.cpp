#include "vnc_proxy/relay_forward.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
using common::net::CurlTransfer;

common::net::CurlPolicy relay_policy(const std::string& extra_ca_pem) {
    common::net::CurlPolicy policy;
    policy.protocols = "http,https";
    policy.max_redirects = 10;
    policy.keep_credentials_on_origin = true;
    policy.exact_headers = true;
    // The body goes to the browser exactly as the target encoded it.
    policy.raw_body = true;
    policy.max_connection_age_s = 90;
    policy.extra_ca_pem = extra_ca_pem;
    return policy;
}

asio::awaitable<ForwardOutcome> forward(common::net::CurlDriver& driver,
                                        const common::net::CurlPolicy& policy, ForwardRequest request) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(ForwardOutcome)>(
        [&driver, &policy](auto handler, ForwardRequest request) {
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            auto answer = std::make_shared<ForwardResponse>();
            auto transfer = std::make_shared<std::shared_ptr<CurlTransfer>>();
            CurlTransfer::Events events;
            events.on_head = [answer](const common::net::CurlHead& head) {
                answer->status = static_cast<unsigned>(head.status);
                answer->headers = head.headers;
                return true;
            };
            events.on_end = [waiting, answer, transfer,
                             executor = driver.executor()](const common::net::CurlEnd& end) {
                ForwardOutcome outcome;
                if (end.error) {
                    outcome = tl::unexpected(ForwardError{
                        end.head_received ? ForwardError::Stage::body : ForwardError::Stage::send,
                        *end.error});
                } else {
                    answer->body = (*transfer)->take();
                    outcome = std::move(*answer);
                }
                // The same strand: the request's coroutine goes on at once, outside libcurl.
                asio::dispatch(executor, [waiting, outcome = std::move(outcome)]() mutable {
                    (*waiting)(std::move(outcome));
                });
            };
            *transfer =
                driver.start(common::net::CurlRequest{std::move(request.method), std::move(request.url),
                                                      std::move(request.headers), std::move(request.body)},
                             policy, std::move(events));
        },
        asio::use_awaitable, std::move(request));
}

}  // namespace tarnwick::vnc_proxy
