/*
 * Checks what becomes of an answer on either side of the handler's return: text kept before it
 * comes back from handler_returns, while text offered after it is refused and left untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/answer_in_handler.hpp"

namespace {

TEST(AnswerInHandler, KeepsAnAnswerGivenWhileTheHandlerRunsAndRefusesOneGivenAfter) {
    framework::AnswerInHandler early;
    std::string first = R"({"ok":true,"v":"1.0"})";
    EXPECT_TRUE(early.keep(first));
    EXPECT_EQ(early.handler_returns(), R"({"ok":true,"v":"1.0"})");

    // Refused, the text stays with the caller, which hands it over itself.
    std::string late = R"({"ok":false,"v":"late"})";
    EXPECT_FALSE(early.keep(late));
    EXPECT_EQ(late, R"({"ok":false,"v":"late"})");
}

TEST(AnswerInHandler, LeavesAHandlerWithoutAnAnswerToTheLaterHandOver) {
    framework::AnswerInHandler early;
    EXPECT_EQ(early.handler_returns(), std::nullopt);
    std::string from_worker = "answer";
    bool kept = true;
    // Joined before kept and from_worker are read, so those checks cannot race with the thread.
    std::thread worker([&] { kept = early.keep(from_worker); });
    worker.join();
    EXPECT_FALSE(kept);
    EXPECT_EQ(from_worker, "answer");
}

}  // namespace
