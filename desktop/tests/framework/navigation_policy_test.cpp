/*
 * Checks `judge_navigation`, which decides from a target URI and from whether a page of the app is
 * already loaded, without knowing which frame asks. One table covers the allowed, refused and
 * inline-frame verdicts.
 */
#include "framework/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace {

using framework::NavigationVerdict;

TEST(NavigationPolicy, JudgesTargetsWithoutAnAnswerForEveryFrame) {
    struct Case {
        const char* uri;
        bool own_page_loaded;
        NavigationVerdict verdict;
    };
    // Schemes are matched without regard to case, so "FILE:" and "ABOUT:BLANK" fare like their
    // lower-case forms. A fragment or query does not turn `about:blank` into another target, and
    // `about:srcdoc` keeps its verdict with a fragment. The loaded flag decides for plain
    // `about:blank`: refused when true, allowed when false.
    const Case cases[] = {
        {"tarnwick://app/index.html#/home", true, NavigationVerdict::allow},
        // Documents from the network are judged again when their answer arrives.
        {"http://127.0.0.1:4000/preview", true, NavigationVerdict::allow},
        {"data:text/html,<p>x</p>", true, NavigationVerdict::allow},
        {"file:///etc/hostname", true, NavigationVerdict::refuse},
        {"FILE:///etc/hostname", false, NavigationVerdict::refuse},
        {"about:blank", true, NavigationVerdict::refuse},
        {"about:blank#top", true, NavigationVerdict::refuse},
        {"about:blank?x=1", true, NavigationVerdict::refuse},
        {"ABOUT:BLANK", true, NavigationVerdict::refuse},
        {"about:", true, NavigationVerdict::refuse},
        {"about:version", true, NavigationVerdict::refuse},
        {"about:srcdoc", true, NavigationVerdict::allow_for_inline_frame},
        {"about:srcdoc#part", true, NavigationVerdict::allow_for_inline_frame},
        // The view's own start, before any page of ours is in it.
        {"about:blank", false, NavigationVerdict::allow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::judge_navigation(c.uri, c.own_page_loaded), c.verdict) << c.uri;
    }
}

}  // namespace
