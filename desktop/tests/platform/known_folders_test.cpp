/*
 * Resolves per-user folders from environment variables with fallbacks under HOME, then checks the
 * app data path built on top of them. Each test works in a TempEnv and alters one variable at a
 * time through env.set, where nullopt means unset. HOME is removed last, because the fallback
 * checks before it still need it.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "base/app_paths.hpp"
#include "commands/system_commands.hpp"
#include "support/temp_env.hpp"

namespace {

using Resolver = common::result<std::filesystem::path> (*)();

TEST(KnownFolders, VariableSetUnsetOrEmpty) {
    struct Case {
        Resolver resolve;
        const char* variable;
        const char* fallback;  // relative to HOME
    };
    const Case cases[] = {
        {platform::roaming_app_data_dir, "XDG_CONFIG_HOME", ".config"},
        {platform::local_app_data_dir, "XDG_DATA_HOME", ".local/share"},
        {platform::documents_dir, "XDG_DOCUMENTS_DIR", "Documents"},
    };
    for (const auto& c : cases) {
        test_support::TempEnv env;
        env.set(c.variable, "/custom/place");
        EXPECT_EQ(*c.resolve(), "/custom/place") << c.variable;
        // An empty value counts as unset: the fallback under HOME is expected, not an empty path.
        env.set(c.variable, "");
        EXPECT_EQ(*c.resolve(), env.home() / c.fallback) << c.variable;
        env.set(c.variable, std::nullopt);
        EXPECT_EQ(*c.resolve(), env.home() / c.fallback) << c.variable;
        // With the variable and HOME both gone there is nothing to build on, so an error is
        // expected.
        env.set("HOME", std::nullopt);
        EXPECT_FALSE(c.resolve().has_value()) << c.variable;
    }
}

TEST(KnownFolders, TempAndHome) {
    test_support::TempEnv env;
    EXPECT_EQ(platform::temp_dir(), env.tmp());
    env.set("TMPDIR", std::nullopt);
    EXPECT_EQ(platform::temp_dir(), "/tmp");
    EXPECT_EQ(*platform::home_dir(), env.home());
}

TEST(AppDataDir, JoinsRoamingFolderAndIdentifierWithoutCreatingIt) {
    test_support::TempEnv env;
    auto dir = tarnwick::base::app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, env.config_home() / "com.velbra.tarnwick-desktop");
    EXPECT_FALSE(std::filesystem::exists(*dir));

    // Both must go, since HOME alone would still give the .config fallback.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    auto unresolved = tarnwick::base::app_data_dir();
    ASSERT_FALSE(unresolved);
    EXPECT_NE(unresolved.error().find("HOME"), std::string::npos);
}

}  // namespace
