// Fuzzes the relay's request reader: the head parser under the relay's limits, fed in two pieces
// at a point the input chooses, the checks the relay makes on a complete head, and the chunked
// body decoded into blocks. A body may never grow past the limit the parser was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/parser.hpp>

#include "vnc_proxy/answer_head.hpp"
#include "vnc_proxy/relay_rules.hpp"
#include "vnc_proxy/request_body.hpp"

namespace {

namespace http = boost::beast::http;
using namespace tarnwick::vnc_proxy;

constexpr std::uint64_t k_body_limit = 4096;

std::string_view view(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// Feeds `bytes` to `parser` as a reader would, until `enough` holds: what the parser did not
// take is offered again with more. Answers how many bytes it took.
template <class Parser, class Enough>
std::size_t feed(Parser& parser, std::string_view bytes, std::size_t cut, Enough enough,
                 boost::system::error_code& ec) {
    std::string pending;
    std::size_t offset = 0;
    for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        pending.append(piece);
        while (!pending.empty() && !enough()) {
            const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
            pending.erase(0, used);
            offset += used;
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec) return offset;
        }
    }
    return offset;
}

void check_head(const RequestHead& head) {
    auto [first, end] = head.equal_range(http::field::host);
    if (first != end) (void)is_relay_host(view(first->value()), 8080);
    std::optional<std::string_view> upgrade;
    if (auto it = head.find(http::field::upgrade); it != head.end()) upgrade = view(it->value());
    const std::string path = path_and_query(view(head.target()));
    if (path.empty() || path.front() != '/') __builtin_trap();
    if (is_websocket_upgrade(upgrade)) {
        std::vector<std::string_view> lines;
        auto [from, to] = head.equal_range(http::field::sec_websocket_protocol);
        for (auto it = from; it != to; ++it) lines.push_back(view(it->value()));
        const auto protocols = protocol_list(lines);
        (void)selected_subprotocol(lines, protocols);
        (void)websocket_target("https://example.test", path);
    }
    for (const auto& field : head) (void)dropped_towards_target(view(field.name_string()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0] % size;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    HeadParser parser;
    parser.header_limit(8192);
    parser.body_limit(k_body_limit);
    boost::system::error_code ec;
    // As the relay's head read does: nothing of the body before the head has been looked at.
    const std::size_t used = feed(
        parser, bytes, std::min(cut, bytes.size()), [&] { return parser.is_header_done(); }, ec);
    if (ec || !parser.is_header_done()) return 0;
    check_head(parser.get());
    if (auto length = parser.content_length(); length && *length > k_body_limit) __builtin_trap();
    if (parser.is_done() || !parser.chunked()) return 0;

    http::request_parser<BlocksBody> chunked(std::move(parser));
    chunked.body_limit(k_body_limit);
    (void)feed(
        chunked, bytes.substr(used), 0, [&] { return chunked.is_done(); }, ec);
    if (chunked.get().body().size() > k_body_limit) __builtin_trap();
    return 0;
}
