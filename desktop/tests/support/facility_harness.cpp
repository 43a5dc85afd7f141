/*
 * Runs a facility's commands against a stub application and turns each asynchronous answer into a
 * return value. FacilityHarness::call finds the handler in the facility's command map, hands it a
 * responder that fulfils a promise, and blocks on the matching future. The stub drops events and
 * hooks, refuses to create windows and runs posted tasks inline, so posted work needs no event
 * loop.
 */
#include "support/facility_harness.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

#include "framework/facility.hpp"
#include "framework/ipc_wire.hpp"

namespace test_support {

namespace {

class WindowlessApplication final : public framework::Application {
  public:
    int run() override { return 0; }
    void post(std::function<void()> task) override { task(); }
    void request_exit(int) override {}
    void set_setup_hook(std::function<void(framework::Application&)>) override {}
    void set_run_event_listener(std::function<void(framework::Application&, framework::RunEvent)>) override {}
    void set_close_listener(std::function<void(framework::Application&, framework::CloseRequest&)>) override {
    }
    void set_command_handler(framework::CommandHandler) override {}
    framework::FacilityRegistry& facilities() override { return m_registry; }
    const framework::AppContext& context() const override { return m_context; }
    framework::Window* window(std::string_view) override { return nullptr; }
    common::result<framework::Window*> create_window(const framework::WindowSettings&) override {
        return common::fail("no windows here");
    }
    void emit(const std::string&, framework::OrderedJson) override {}
    void emit_to(const std::string&, const std::string&, framework::OrderedJson) override {}

    framework::AppContext m_context{.permissions = framework::builtin_permission_table()};
    framework::FacilityRegistry m_registry;
};

}  // namespace

struct FacilityHarness::Impl {
    WindowlessApplication app;
};

FacilityHarness::FacilityHarness(framework::Facility facility)
    : m_impl(std::make_unique<Impl>()), m_facility(std::move(facility)) {}

FacilityHarness::~FacilityHarness() = default;

framework::Application& FacilityHarness::app() {
    return m_impl->app;
}

CallAnswer FacilityHarness::call(const std::string& command, nlohmann::json body) {
    auto it = m_facility.commands.find(command);
    if (it == m_facility.commands.end()) throw std::invalid_argument("no command " + command);
    // Shared with both responder callbacks, so that an answer arriving after the timeout below
    // still finds a live promise.
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto future = promise->get_future();
    framework::FacilityCall call{
        m_impl->app,
        command,
        framework::Body{std::move(body)},
        "main",
        std::make_shared<framework::Responder>(
            [promise](bool ok, framework::OrderedJson value) {
                // Encoded before the next line moves the value away.
                std::string reply = framework::wire::encode_reply(ok, value);
                promise->set_value(CallAnswer{ok, std::move(value), std::move(reply)});
            },
            [promise](std::string_view text) {
                // A text answer always counts as ok; the text must be valid JSON, since the parse
                // throws before the promise is set.
                promise->set_value(
                    CallAnswer{true, nlohmann::json::parse(text), framework::wire::encode_text_reply(text)});
            }),
        "plugin:" + m_facility.name + "|" + command};
    framework::run_guarded(call.name, *call.responder, [&] { it->second(call); });
    // The minute starts once run_guarded has returned, so it limits a late answer and not a
    // handler that blocks.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw std::runtime_error("no answer to " + command);
    return future.get();
}

}  // namespace test_support
