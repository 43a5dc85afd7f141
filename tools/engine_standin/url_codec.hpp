#pragma once
// Decoding of request targets: percent-decoded path segments and form-decoded queries.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

/// Percent decoding ("%XX"); a "%" not followed by two hex digits stays as it is, "+" stays "+".
std::string percent_decode(std::string_view text);

/// Form decoding of one key or value: "+" is a blank, then percent decoding.
std::string form_decode(std::string_view text);

/// The query's parameters, form-decoded; a repeated key keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query);

/// The raw segments of a path ("/a/b%2Fc" gives "a", "b%2Fc"), not decoded.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace standin
