// Fuzzes the path of a call whose bytes follow: the call text after its secret (so the stated
// count, the body kind and its member are the input's), the body read as a stream would give
// it in reads of a size the input chooses, and the call completed with it. A count past the
// largest body is never taken, no more than one byte past the count is read, the room never
// runs far ahead of the bytes, and a call completes only with exactly its count, its bytes where
// its text said.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/body_collector.hpp"
#include "framework/body_path.hpp"
#include "framework/call_bodies.hpp"
#include "framework/ipc_wire.hpp"

namespace {

constexpr std::string_view secret = "0123456789abcdef0123456789abcdef";
constexpr std::size_t step = std::size_t{1} << 20;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t chunk = 1 + ((std::size_t{data[0]} << 8 | data[1]) % 70'000);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t cut = rest.find('\0');
    const std::string text =
        std::string(R"({"s":")") + std::string(secret) + "\"," + std::string(rest.substr(0, cut));
    const std::string_view body = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    auto call = framework::wire::decode_call(text, secret);
    if (!call) return 0;
    if (!call->follows) return 0;
    const std::uint64_t stated = call->follows->size;
    check(stated <= framework::wire::max_following_bytes);
    const std::string member = call->follows->member;
    const bool list = call->follows->list;

    framework::CallBodies calls;
    const std::string url = calls.hold("main", std::move(*call));
    const auto address = framework::parse_body_path(url.substr(framework::app_origin.size()));
    check(address.has_value());
    check(calls.expected("main", address->id, address->token) == stated);

    framework::BodyCollector collector(stated);
    std::size_t offered = 0;
    bool refused = false;
    for (;;) {
        const auto room = collector.room(step);
        if (room.empty()) {
            refused = true;
            break;
        }
        const std::size_t count = std::min({room.size(), chunk, body.size() - offered});
        std::copy_n(body.data() + offered, count, room.data());
        offered += count;
        check(collector.held_room() <= std::max(2 * collector.size(), collector.size() + step));
        if (!collector.keep(count)) {
            refused = true;
            break;
        }
        if (count == 0) break;
    }
    check(offered <= stated + 1);
    check(refused == (body.size() > stated));
    if (refused) return 0;

    auto bytes = collector.take();
    check(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == body);
    auto completed = calls.complete("main", address->id, address->token, std::move(bytes));
    check(completed.has_value() == (body.size() == stated));
    check(!calls.complete("main", address->id, address->token, {}));
    if (!completed) return 0;
    check(!completed->follows);
    if (member.empty()) {
        const auto* whole = std::get_if<std::vector<std::uint8_t>>(&completed->body);
        check(whole != nullptr && whole->size() == body.size());
    } else {
        const auto* object = std::get_if<nlohmann::json>(&completed->body);
        check(object != nullptr && object->contains(member));
        const auto& value = (*object)[member];
        check(value.is_binary() && value.get_binary().size() == body.size());
        check(value.get_binary().has_subtype() == list);
    }
    return 0;
}
