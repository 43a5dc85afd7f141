// The opener through the desktop's real handler lookup: a desktop without a program for a URL.
#include <chrono>
#include <memory>

#include <glib.h>
#include <gtest/gtest.h>

#include "framework/facilities/opener_facility.hpp"
#include "support/temp_env.hpp"

namespace {

TEST(Opener, ADesktopWithoutAProgramForTheUrlIsSaidSoInTheWindowsLanguage) {
    test_support::TempEnv env;
    // No application folders at all: neither the home's nor the system's handlers are found.
    env.set("XDG_DATA_DIRS", env.tmp().string());
    env.set("XDG_CONFIG_DIRS", env.tmp().string());

    bool answered = false;
    bool ok = true;
    nlohmann::json value;
    framework::open_with_default_handler("https://docs.tarnwick.example/guide",
                                         std::make_shared<framework::Responder>([&](bool good, auto answer) {
                                             answered = true;
                                             ok = good;
                                             value = std::move(answer);
                                         }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
    }

    ASSERT_TRUE(answered);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "系统中没有可打开此链接的程序");
}

}  // namespace
