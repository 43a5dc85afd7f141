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

        // Ends the loop or looks again in 20 ms; the loop owns the check between looks.
        static gboolean look(gpointer data) {
            auto* check = static_cast<Check*>(data);
            if (check->finished()) {
                check->held = true;
                check->app.request_exit(0);
            } else if (std::chrono::steady_clock::now() > check->deadline) {
                check->app.request_exit(1);
            } else {
                g_timeout_add(20, look, check);
            }
            return G_SOURCE_REMOVE;
        }
    };
    auto check = std::make_unique<Check>(
        Check{app, std::move(finished), std::chrono::steady_clock::now() + std::chrono::seconds(seconds)});
    Check* raw = check.get();
    app.post([raw] { Check::look(raw); });
    app.run();
    return check->held;
}

}  // namespace gui_test
