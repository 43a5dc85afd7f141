#pragma once
/// IBM code page 437, the character set of zip entry names without the UTF-8 flag.

#include <string>
#include <string_view>

namespace tarnwick::skills::zip {

/// The UTF-8 text of `bytes` read as code page 437: bytes below 0x80 as ASCII, the others by the table.
std::string code_page_437_to_utf8(std::string_view bytes);

}  // namespace tarnwick::skills::zip
