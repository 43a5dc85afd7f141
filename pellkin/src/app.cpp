#include "app.hpp"

#include <exception>

#include <fmt/format.h>

#include "computer_use/service.hpp"
#include "input_tracking/service.hpp"
#include "log_setup.hpp"
#include "services/nut_service.hpp"

namespace pellkin {

namespace {

using http::Request;
using http::Response;

boost::asio::awaitable<common::status> guarded(boost::asio::awaitable<common::status> operation) {
    try {
        co_return co_await std::move(operation);
    } catch (const std::exception& error) {
        co_return common::fail(error.what());
    }
}

}  // namespace

Application::Application(const config::Settings& settings, bool with_services)
    : m_settings(settings), m_with_services(with_services), m_access(settings.ALLOWED_ORIGINS) {
    mount("/api/computer", m_computer_router.routes());
    mount("/api/input", m_input_router.routes());
    mount("/api/mcp", m_mcp_router.routes());
    add_own_routes();
}

void Application::mount(std::string_view prefix, http::Routes routes) {
    for (auto& route : routes) {
        route.path = std::string(prefix) + route.path;
        m_routes.push_back(std::move(route));
    }
}

void Application::add_own_routes() {
    auto plain = [this](const char* path, auto member) {
        m_routes.push_back(
            {"GET", path, [this, member](const Request& r) { return (this->*member)(r); }, {}});
    };
    plain("/", &Application::root);
    plain("/health", &Application::health_check);
    plain("/api/permissions", &Application::check_permissions);
    plain("/vnc", &Application::redirect_to_vnc);
    plain("/novnc", &Application::serve_novnc);
    for (const char* path : {"/computer-use", "/computer-use/action"}) {
        m_routes.push_back({"POST", path, {}, [this](models::ComputerAction action) {
                                return computer_use_compatibility(std::move(action));
                            }});
    }
}

boost::asio::awaitable<common::status> Application::startup() {
    auto log = logger("main");
    log->info("正在启动PellKin核心服务...");
    if (m_with_services) {
        services::DriverSeams seams;
        seams.pause = m_desktop_lane.stepping_aside();
        seams.give_way = [this] { return m_desktop_lane.give_way(); };
        auto driver = std::make_unique<services::NutService>(
            services::ScreenSize{m_settings.SCREEN_WIDTH, m_settings.SCREEN_HEIGHT}, std::move(seams));
        auto executor = std::make_unique<computer_use::ComputerUseService>(
            *driver, m_settings.DEFAULT_FILE_PATH, Pause{}, &m_desktop_lane);
        auto tracker = std::make_unique<input_tracking::InputTrackingService>(executor.get());
        m_nut_service = std::move(driver);
        m_computer_service = std::move(executor);
        m_input_service = std::move(tracker);
    }
    if (m_computer_service) m_computer_router.set_computer_service(*m_computer_service);
    if (m_input_service) m_input_router.set_input_service(*m_input_service);
    log->info("PellKin核心服务启动成功");
    co_return common::status{};
}

boost::asio::awaitable<common::status> Application::shutdown() {
    auto log = logger("main");
    log->info("正在关闭PellKin核心服务...");
    if (m_input_service) {
        auto done = co_await guarded(m_input_service->cleanup());
        if (!done) co_return tl::unexpected(fmt::format("tracker clean-up failed: {}", done.error()));
    }
    if (m_nut_service) {
        auto done = co_await guarded(m_nut_service->cleanup());
        if (!done) co_return tl::unexpected(fmt::format("driver clean-up failed: {}", done.error()));
    }
    log->info("PellKin核心服务关闭完成");
    co_return common::status{};
}

bool Application::takes_action_body(std::string_view path) const {
    for (const auto& route : m_routes)
        if (route.path == path && route.action_handler) return true;
    return false;
}

boost::asio::awaitable<Response> Application::handle(const Request& request) {
    const http::Route* match = nullptr;
    std::string allowed;
    for (const auto& route : m_routes) {
        if (route.path != request.path) continue;
        if (route.method == request.method) {
            match = &route;
            break;
        }
        if (allowed.find(route.method) == std::string::npos)
            allowed += (allowed.empty() ? "" : ", ") + route.method;
    }

    Response answer;
    if (match && match->action_handler) {
        auto action = models::read_action_text(request.body);
        if (!action) {
            answer = Response::json(422, models::write_failures(action.error()));
        } else {
            logger("main")->debug("Action request: {}", models::action_kind(*action));
            answer = co_await match->action_handler(std::move(*action));
        }
    } else if (match) {
        answer = co_await match->handler(request);
    } else if (!allowed.empty()) {
        answer = Response::detail(405, "Method Not Allowed");
        answer.set_header("Allow", allowed);
    } else {
        answer = Response::detail(404, "Not Found");
    }
    m_access.decorate(request, answer);
    co_return answer;
}

boost::asio::awaitable<Response> Application::root(const Request&) {
    // Fixed answers are written once: "/health" is polled all the time.
    static const Response answer = [] {
        nlohmann::ordered_json body;
        body["message"] = "PellKin Core API";
        body["version"] = "0.0.1";
        body["status"] = "running";
        return Response::json(200, body);
    }();
    co_return answer;
}

boost::asio::awaitable<Response> Application::health_check(const Request&) {
    static const Response answer = [] {
        nlohmann::ordered_json body;
        body["status"] = "ok";
        body["message"] = "Service is healthy";
        return Response::json(200, body);
    }();
    co_return answer;
}

boost::asio::awaitable<Response> Application::check_permissions(const Request&) {
    // Probed on every request: permissions can be granted while the service runs.
    co_return Response::json(200, services::write_report(services::check_macos_permissions()));
}

boost::asio::awaitable<Response> Application::redirect_to_vnc(const Request&) {
    Response answer;
    answer.status = 307;
    answer.set_header("Location", "/novnc/vnc.html?host=localhost&path=websockify&resize=scale");
    co_return answer;
}

boost::asio::awaitable<Response> Application::serve_novnc(const Request&) {
    nlohmann::ordered_json body;
    body["message"] = "noVNC interface would be served here";
    body["note"] = "In a full implementation, static files for noVNC would be served from this path";
    co_return Response::json(200, body);
}

boost::asio::awaitable<Response> Application::computer_use_compatibility(models::ComputerAction action) {
    nlohmann::ordered_json body;
    if (!m_computer_service) {
        body["error"] = "Computer service not initialized";
        co_return Response::json(200, body);
    }
    auto answer = co_await computer_use::run_action(*m_computer_service, action);
    if (answer) co_return Response::json(200, *answer);
    body["error"] = fmt::format("Error executing action: {}", answer.error());
    co_return Response::json(200, body);
}

}  // namespace pellkin
