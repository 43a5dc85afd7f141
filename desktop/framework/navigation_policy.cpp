#include "framework/navigation_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/text.hpp"

namespace framework {

namespace {

// The scheme of `uri`, in lower case ("" when it has none).
std::string scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    return common::ascii_lower(uri.substr(0, colon));
}

// The document an about: URL names: "blank" for about:blank, about:blank#x and about:blank?y.
std::string about_document(std::string_view uri) {
    std::string_view rest = uri.substr(uri.find(':') + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return common::ascii_lower(rest);
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool own_page_loaded) {
    const std::string scheme = scheme_of(uri);
    // A dropped file would land on a file: page; none is ours, in any frame.
    if (scheme == "file") return NavigationVerdict::refuse;
    if (scheme != "about") return NavigationVerdict::allow;
    if (!own_page_loaded) return NavigationVerdict::allow;
    return about_document(uri) == "srcdoc" ? NavigationVerdict::allow_for_inline_frame
                                           : NavigationVerdict::refuse;
}

}  // namespace framework
