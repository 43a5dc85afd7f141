#pragma once
/// What a navigation of a frame of our windows may do, judged by its target alone.
///
/// The toolkit's navigation decision does not tell the main frame from a subframe. Targets with
/// a document from the network are judged again when their answer arrives (the main frame's
/// answer must come from our own pages); targets without an answer are judged here, for every
/// frame: `about:blank` would replace our page in the main frame and no subframe of ours needs
/// to navigate to it (a new frame's first empty document is made without a navigation), and
/// `about:srcdoc` is a frame's inline document, so it is allowed only while a frame with one exists.

#include <string_view>

namespace framework {

enum class NavigationVerdict {
    allow,
    refuse,
    /// Allowed when the top document holds a frame with inline content (`srcdoc`).
    allow_for_inline_frame,
};

/// The verdict for a navigation to `uri`. Before the window's first page of ours has loaded,
/// `about:` targets are allowed (the view's own start).
NavigationVerdict judge_navigation(std::string_view uri, bool own_page_loaded);

}  // namespace framework
