/*
 * Holds the request routes and the two plain JSON error replies. Patterns are split when they are
 * added and paths when they are matched, both by `split_path`, so a lookup compares them segment
 * by segment.
 */
#include "routes.hpp"

#include "url_codec.hpp"

namespace standin {

std::string Call::query_value(const std::string& key) const {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

Reply not_found(std::string message) {
    return Reply{404, {{"message", std::move(message)}}, {}};
}

Reply bad_request(std::string message) {
    return Reply{400, {{"message", std::move(message)}}, {}};
}

void RouteTable::add(std::string method, std::string pattern, Handler handler) {
    std::vector<std::string> segments;
    for (const auto segment : split_path(pattern)) segments.emplace_back(segment);
    m_routes.push_back(Route{std::move(method), std::move(segments), std::move(handler)});
}

std::optional<std::pair<const Handler*, std::vector<std::string>>> RouteTable::match(
    std::string_view method, std::string_view path) const {
    const auto segments = split_path(path);
    for (const auto& route : m_routes) {
        // Equal counts make "{}" stand for exactly one segment and keep the indexing below in
        // range.
        if (route.method != method || route.segments.size() != segments.size()) continue;
        std::vector<std::string> params;
        bool same = true;
        for (std::size_t i = 0; i < segments.size() && same; ++i) {
            if (route.segments[i] == "{}") {
                // Decoded after the split, so an encoded slash inside an id does not separate
                // segments.
                params.push_back(percent_decode(segments[i]));
            } else {
                same = route.segments[i] == segments[i];
            }
        }
        // The pointer leads into `m_routes`, so a later `add` can invalidate it.
        if (same) return std::make_pair(&route.handler, std::move(params));
    }
    return std::nullopt;
}

}  // namespace standin
