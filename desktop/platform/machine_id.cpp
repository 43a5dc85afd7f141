/*
 * Reads a machine id from a list of sources and gives ids of 32 hexadecimal digits the hyphens of
 * a GUID.
 */
#include "platform/machine_id.hpp"

#include <cctype>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace platform {

namespace {}  // namespace

std::string format_machine_id(std::string_view raw) {
    const std::string_view id = common::trim(raw);
    if (id.size() != 32) return std::string(id);
    for (char c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string(id);
    }
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < id.size(); ++i) {
        // Four hyphens added to 32 digits make the 36 characters reserved above.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += id[i];
    }
    return out;
}

common::result<std::string> read_machine_guid_from(const std::vector<std::filesystem::path>& sources) {
    std::string last_error = "no source";
    for (const auto& source : sources) {
        auto bytes = common::read_file(source);
        // The first successful read decides, whatever it holds: an empty text is returned as a
        // success and later sources are not tried.
        if (bytes) return format_machine_id(*bytes);
        last_error = bytes.error();
    }
    return common::fail("读取 machine-id 失败: " + last_error);
}

}  // namespace platform
