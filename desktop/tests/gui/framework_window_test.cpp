// The real framework under the test display: windows, the IPC bridge, events and permissions.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "framework/application.hpp"
#include "framework/facility.hpp"
#include "gui/loop_until.hpp"
#include "support/temp_env.hpp"

// Drives the framework from both ends: a page plays the scenario in its URL fragment, the test
// answers the page's commands, and the page reports what it saw. Harness takes the report command
// itself and passes other commands to extra, which a test sets before it runs the loop. Handlers
// and loop conditions share the test's local variables by reference, so these must outlive
// run_until. Reports are read only after timed_out has been asserted false.
const framework::AssetTable& gui_test_assets();

namespace {

using nlohmann::json;

// Grants the four event commands to both window labels. Tests that need more add to the returned
// table before handing it to Harness, because the table is moved into the application's context
// there.
framework::PermissionTable event_grants() {
    framework::PermissionTable permissions;
    permissions.grant_all("event", {"emit", "emit_to", "listen", "unlisten"}, {"main", "about"});
    return permissions;
}

framework::WindowSettings window(const std::string& label, const std::string& scenario) {
    framework::WindowSettings settings;
    settings.label = label;
    settings.title = label;
    settings.url = "index.html#" + scenario;
    return settings;
}

// Runs an application until `done` is called or the time runs out.
struct Harness {
    test_support::TempEnv env;
    std::unique_ptr<framework::Application> app;
    std::vector<std::pair<std::string, json>> reports;  // (window label, value)
    // Looked up at call time, so it can be set after construction. It returns true once it has
    // taken a call, even if the answer comes later, and false for a command it doesn't know.
    std::function<bool(framework::Invocation&)> extra;
    bool timed_out = false;

    explicit Harness(std::vector<framework::WindowSettings> windows,
                     framework::PermissionTable permissions = event_grants()) {
        framework::AppContext context;
        context.product_name = "Test";
        context.version = "0.0.1";
        context.identifier = "com.example.framework-test";
        context.windows = std::move(windows);
        context.permissions = std::move(permissions);
        context.assets = &gui_test_assets();
        auto created = framework::Application::create(std::move(context));
        if (!created) throw std::runtime_error(created.error());
        app = std::move(*created);
        // Captures this, so a Harness must not be moved or copied while its application lives.
        app->set_command_handler([this](framework::Invocation& call) {
            if (call.command == "report") {
                reports.emplace_back(call.window_label, *framework::body_member(call.body, "value"));
                call.responder->resolve(nullptr);
                return true;
            }
            // With no extra set, every command but report counts as unknown; the test of the
            // unknown command relies on this.
            return extra ? extra(call) : false;
        });
    }

    void run_until(std::function<bool()> finished, int seconds = 20) {
        timed_out = !gui_test::run_loop_until(*app, std::move(finished), seconds);
    }
};

TEST(FrameworkWindow, AnswerFromWorkerThreadReachesPage) {
    Harness h({window("main", "worker")});
    std::thread worker;
    h.extra = [&](framework::Invocation& call) {
        if (call.command != "answer_later") return false;
        // The thread gets its own shared pointer to the responder, which keeps it alive after the
        // handler has returned and the call reference is gone.
        worker = std::thread([responder = call.responder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            responder->resolve(json{{"from", "worker"}});
        });
        return true;
    };
    h.run_until([&] { return !h.reports.empty(); });
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread ends the process. The thread was never started if the page did not ask,
    // hence the joinable test.
    if (worker.joinable()) worker.join();
    ASSERT_FALSE(h.timed_out);
    EXPECT_EQ(h.reports[0].second, (json{{"answer", {{"from", "worker"}}}}));
}

TEST(FrameworkWindow, AnswersGivenAfterTheWebViewDroppedItsScriptContextReachThePage) {
    // The web view makes message values in a script context it drops after 10 s without use, making
    // a new one for the next message. Answers made in a dropped context were read across the two:
    // their strings went into the new context's table and were freed with the old one, and the
    // shell ended in JavaScriptCore when the old context was let go. The calls here are answered
    // past that quiet time, twice over, in a process of its own whose allocators fill what they
    // free (both read their settings as the process starts): there the fault shows every time,
    // as answers the page never gets, where otherwise it ended the shell now and then.
    if (std::getenv("Malloc") == nullptr) {
        // Without Malloc in the environment this is the outer process: it starts its own binary
        // again with the variable set, and that child takes the path below the block.
        gchar* self = g_file_read_link("/proc/self/exe", nullptr);
        // Must match the suite and test name exactly. After a rename the child would select no
        // test and so prove nothing.
        const std::string filter =
            "--gtest_filter=FrameworkWindow.AnswersGivenAfterTheWebViewDroppedItsScriptContextReachThePage";
        gchar* argv[] = {self, const_cast<gchar*>(filter.c_str()), nullptr};
        // g_environ_setenv takes over the array it is given and may return another one, so the
        // result replaces envp each time and is freed once at the end.
        gchar** envp = g_environ_setenv(g_get_environ(), "Malloc", "1", TRUE);
        envp = g_environ_setenv(envp, "MALLOC_PERTURB_", "165", TRUE);
        gint status = 0;
        GError* error = nullptr;
        // Blocks until the child ends. The null output pointers leave the child's output on this
        // process's own streams, where its failed expectations can be read.
        const bool ran = g_spawn_sync(nullptr, argv, envp, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr,
                                      nullptr, nullptr, &status, &error);
        g_strfreev(envp);
        g_free(self);
        ASSERT_TRUE(ran) << (error != nullptr ? error->message : "");
        // A true result from the spawn says only that the child ran; how it ended is in status.
        // The signal is checked first because WEXITSTATUS has a meaning only after a normal exit.
        ASSERT_FALSE(WIFSIGNALED(status)) << "the test's process ended on signal " << WTERMSIG(status) << " ("
                                          << strsignal(WTERMSIG(status)) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    constexpr guint quiet_past_context_drop_ms = 11'500;
    // Spreads the late answers: turn 1 is answered after 11500 + 3000 = 14500 ms, turn 2 after
    // 17500 ms.
    constexpr guint between_answers_ms = 3'000;
    Harness h({window("main", "late")});
    h.extra = [&](framework::Invocation& call) {
        if (call.command == "answer_now") {
            call.responder->resolve(*framework::body_member(call.body, "text"));
            return true;
        }
        if (call.command != "answer_late") return false;
        const guint turn = framework::body_member(call.body, "turn")->get<guint>();
        // A GLib callback is a plain function and cannot capture, so a heap copy of the shared
        // pointer travels as its data. That copy also keeps the responder alive until the timer
        // fires.
        g_timeout_add(
            quiet_past_context_drop_ms + turn * between_answers_ms,
            [](gpointer data) {
                // Takes ownership of the heap copy, which is freed when the callback returns. The
                // source is removed after one run, so the pointer is not used again.
                std::unique_ptr<std::shared_ptr<framework::Responder>> responder(
                    static_cast<std::shared_ptr<framework::Responder>*>(data));
                (*responder)->resolve("late");
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<framework::Responder>(call.responder));
        return true;
    };
    // The default of 20 seconds would be too short for two rounds that each wait more than 11
    // seconds.
    h.run_until([&] { return !h.reports.empty(); }, 120);
    ASSERT_FALSE(h.timed_out);
    EXPECT_EQ(h.reports[0].second, (json{{"answers", {"late", "late", "late", "late"}}}));
}

TEST(FrameworkWindow, ShellEventsReachAllWindowsOrOneLabel) {
    Harness h({window("main", "listener"), window("about", "listener")});
    int listening = 0;
    h.extra = [&](framework::Invocation& call) {
        if (call.command != "listening") return false;
        call.responder->resolve(nullptr);
        // Nothing is emitted until both pages have said they listen, as an earlier event could
        // miss one. The emit gives main:1 and about:1, the emit_to gives about:2, which makes the
        // three reports awaited below.
        if (++listening == 2) {
            h.app->emit("ping", json{{"n", 1}});
            h.app->emit_to("about", "ping", json{{"n", 2}});
        }
        return true;
    };
    h.run_until([&] { return h.reports.size() >= 3; });
    ASSERT_FALSE(h.timed_out);
    // The order between windows is not fixed, so the reports are compared as a multiset, which
    // unlike a set would still show a doubled event.
    std::multiset<std::string> seen;
    for (const auto& [label, value] : h.reports) seen.insert(label + ":" + value["payload"]["n"].dump());
    EXPECT_EQ(seen, (std::multiset<std::string>{"main:1", "about:1", "about:2"}));
}

TEST(FrameworkWindow, PageEmitReachesAnotherWindowsListener) {
    Harness h({window("about", "listener"), window("main", "emitter")});
    std::shared_ptr<framework::Responder> waiting;
    bool ready = false;
    h.extra = [&](framework::Invocation& call) {
        if (call.command == "wait_for_listener") {
            // The responder is kept, which leaves the emitter's call open. If the listener is
            // already ready it is answered at once; otherwise the listening branch answers it.
            waiting = call.responder;
            if (ready) waiting->resolve(nullptr);
            return true;
        }
        if (call.command == "listening") {
            call.responder->resolve(nullptr);
            ready = true;
            if (waiting) waiting->resolve(nullptr);
            return true;
        }
        return false;
    };
    // The emitter may ask before the listener is ready; it is released once the listener is.
    h.run_until([&] {
        // A report from main does not end the loop; only one from the listening window does.
        for (const auto& [label, value] : h.reports) {
            if (label == "about") return true;
        }
        return false;
    });
    ASSERT_FALSE(h.timed_out);
    EXPECT_EQ(h.reports.back().second["payload"], (json{{"from", "main"}}));
}

TEST(FrameworkWindow, AnEventACallEmitsReachesThePageBeforeTheCallResolves) {
    // The answer is handed over behind what the call's dispatch posted: an answer given sooner
    // (in the message's handler, say) would pass the event it emitted.
    Harness h({window("main", "emit_then_answer")});
    h.run_until([&] { return !h.reports.empty(); });
    ASSERT_FALSE(h.timed_out);
    // The page's order list must hold twenty true values; one false or a missing entry fails the
    // comparison.
    EXPECT_EQ(h.reports[0].second, (json{{"order", std::vector<bool>(20, true)}}));
}

TEST(FrameworkWindow, RefusedFacilityCallNeverReachesItsHandler) {
    framework::PermissionTable permissions = event_grants();
    permissions.grant("plugin:probe|touch", {"about"});  // granted to the other window only
    Harness h({window("main", "probe_touch")}, permissions);
    std::atomic<bool> reached{false};
    // The facility's name and the key of its body together form the command plugin:probe|touch,
    // the same string the permission table uses. It is added before the loop runs, so it is there
    // when the page calls.
    h.app->facilities().add(framework::Facility{"probe",
                                                {{"touch",
                                                  [&](framework::FacilityCall& call) {
                                                      reached = true;
                                                      call.responder->resolve(nullptr);
                                                  }}},
                                                {}});
    h.run_until([&] { return !h.reports.empty(); });
    ASSERT_FALSE(h.timed_out);
    // The rejection text alone would not prove that the body stayed untouched, so the flag is
    // checked as well.
    EXPECT_FALSE(reached);
    EXPECT_EQ(h.reports[0].second, (json{{"rejected", "plugin:probe|touch not allowed on window main"}}));
}

TEST(FrameworkWindow, AFacilityBodyThatThrowsRejectsTheCallWithItsMessage) {
    framework::PermissionTable permissions = event_grants();
    // Granted to main this time, so the call passes the permission check and gets as far as the
    // body.
    permissions.grant("plugin:probe|touch", {"main"});
    Harness h({window("main", "probe_touch")}, permissions);
    // The body throws without using its responder, so the rejection the page sees has to come from
    // the framework, with the exception's text unchanged.
    h.app->facilities().add(framework::Facility{
        "probe", {{"touch", [](framework::FacilityCall&) { throw std::runtime_error("探针失败"); }}}, {}});
    h.run_until([&] { return !h.reports.empty(); });
    ASSERT_FALSE(h.timed_out);
    EXPECT_EQ(h.reports[0].second, (json{{"rejected", "探针失败"}}));
}

TEST(FrameworkWindow, RawByteBodyArrivesAsBytes) {
    Harness h({window("main", "bytes")});
    h.extra = [&](framework::Invocation& call) {
        if (call.command != "take_bytes") return false;
        // get_if gives null when the body holds another type; the page is then answered with a
        // text, so the test fails on a readable difference and not on a timeout.
        const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body);
        call.responder->resolve(bytes ? json(*bytes) : json("not bytes"));
        return true;
    };
    h.run_until([&] { return !h.reports.empty(); });
    ASSERT_FALSE(h.timed_out);
    // The values sit at both ends of the byte range: a zero could cut a string short, and 254 and
    // 255 never occur in valid UTF-8, so passing the body as text would show.
    EXPECT_EQ(h.reports[0].second, (json{{"answer", {0, 1, 254, 255}}}));
}

TEST(FrameworkWindow, ProxyBodyArrivesAsPlainJson) {
    Harness h({window("main", "proxied")});
    h.extra = [&](framework::Invocation& call) {
        if (call.command != "echo_body") return false;
        // std::get throws if the body did not arrive as JSON.
        call.responder->resolve(std::get<json>(call.body));
        return true;
    };
    h.run_until([&] { return !h.reports.empty(); });
    ASSERT_FALSE(h.timed_out);
    // The inner braces become an object because each pair starts with a string, while {1, 2} stays
    // an array.
    EXPECT_EQ(h.reports[0].second, (json{{"answer", {{"list", {1, 2}}, {"name", "n"}}}}));
}

TEST(FrameworkWindow, UnknownCommandIsRejectedWithItsName) {
    Harness h({window("main", "unknown")});
    h.run_until([&] { return !h.reports.empty(); });
    ASSERT_FALSE(h.timed_out);
    EXPECT_EQ(h.reports[0].second, (json{{"rejected", "Command nope not found"}}));
}

}  // namespace
