#pragma once
// Runs an application's main loop until a condition holds, checking it every 20 ms.

#include <chrono>
#include <functional>
#include <memory>

#include <glib.h>

#include "framework/application.hpp"

namespace gui_test {

/// Runs `app`'s loop until `finished` holds or `seconds` pass; answers whether it held in time.
inline bool run_loop_until(framework::Application& app, std::function<bool()> finished, int seconds = 20) {
    struct Check {
        framework::Application& app;
        std::function<bool()> finished;
        std::chrono::steady_clock::time_point deadline;
        bool held = false;
        // Set once this loop has ended: a look still queued (the loop ended some other way) then
        // does nothing, instead of ending the next test's loop.
        bool over = false;

        // Ends the loop or looks again in 20 ms; each queued look holds the check.
        static void look(const std::shared_ptr<Check>& check) {
            if (check->over) return;
            if (check->finished()) {
                check->held = true;
                check->app.request_exit(0);
            } else if (std::chrono::steady_clock::now() > check->deadline) {
                check->app.request_exit(1);
            } else {
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, 20,
                    [](gpointer data) {
                        look(*static_cast<std::shared_ptr<Check>*>(data));
                        return G_SOURCE_REMOVE;
                    },
                    new std::shared_ptr<Check>(check),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Check>*>(data); });
            }
        }
    };
    auto check = std::make_shared<Check>(
        Check{app, std::move(finished), std::chrono::steady_clock::now() + std::chrono::seconds(seconds)});
    app.post([check] { Check::look(check); });
    app.run();
    check->over = true;
    return check->held;
}

}  // namespace gui_test
