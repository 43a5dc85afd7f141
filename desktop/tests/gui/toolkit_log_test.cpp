#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/toolkit_log.hpp"

namespace framework {
namespace {

struct Seen {
    ToolkitLevel level;
    std::string domain;
    std::string text;
};

// The toolkit's own complaints (a file chooser prints dozens of such criticals) reach the
// program's log and not standard error; a fatal error still shows there before the end.
TEST(ToolkitLog, TheToolkitsMessagesReachTheLogAndFatalErrorsStandardError) {
    std::vector<Seen> seen;
    route_toolkit_messages([&seen](const ToolkitMessage& message) {
        seen.push_back({message.level, std::string(message.domain), std::string(message.text)});
    });
    testing::internal::CaptureStderr();
    GtkTreeIter iter;
    EXPECT_FALSE(gtk_tree_model_get_iter_first(nullptr, &iter));
    g_log("dconf", G_LOG_LEVEL_WARNING, "failed to commit changes to dconf");
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "dropped unless G_MESSAGES_DEBUG asks for it");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, ToolkitLevel::critical);
    EXPECT_EQ(seen[0].domain, "Gtk");
    EXPECT_NE(seen[0].text.find("gtk_tree_model_get_iter_first"), std::string::npos) << seen[0].text;
    EXPECT_EQ(seen[1].level, ToolkitLevel::warning);
    EXPECT_EQ(seen[1].domain, "dconf");

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(g_log("Gtk", G_LOG_LEVEL_ERROR, "cannot go on"), "cannot go on");
    route_toolkit_messages({});
}

}  // namespace
}  // namespace framework
