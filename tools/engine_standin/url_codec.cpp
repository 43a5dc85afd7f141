/*
 * Cuts request targets at their separators and decodes the text between them. The order matters:
 * parse_query splits on "&" and "=" before it decodes, and split_path leaves decoding to its
 * caller, so an escaped separator stays data.
 */
#include "url_codec.hpp"

namespace standin {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. If either check fails, just the "%" is copied and
        // scanning resumes behind it: "%zz%41" gives "%zzA".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string plus_free(text);
    // Blanks come first, or the "+" decoded from "%2B" would become one too.
    for (char& c : plus_free) {
        if (c == '+') c = ' ';
    }
    return percent_decode(plus_free);
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::string key = form_decode(pair.substr(0, eq));
        // The first "=" splits, so "a=b=c" gives "b=c" for "a".
        params[key] = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    return params;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = path.starts_with('/') ? 1 : 0;
    // Using <= keeps a trailing empty segment: "/x/" gives "x" and "". The views point into the
    // caller's text, which must outlive them.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        segments.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

}  // namespace standin
