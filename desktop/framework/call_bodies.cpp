/*
 * Keeps calls waiting for bytes that arrive separately. `hold` files a call under a new id and
 * token and returns the address to send them to; later requests reach it through `find`, which
 * wants id, window and token to match. A call leaves through `complete` or `take`, after which its
 * address finds nothing, or is discarded with its window or to make room.
 */
#include "framework/call_bodies.hpp"

#include <algorithm>

#include "framework/body_path.hpp"

namespace framework {

std::string CallBodies::hold(std::string window_label, wire::Call call) {
    const auto of_window = [&](const auto& entry) { return entry.second.window_label == window_label; };
    // The limit counts per window, so one window cannot push out another's calls. With a limit of
    // 4 and four waiting, a fifth first discards the first one met in the map's order.
    if (static_cast<std::size_t>(std::count_if(m_calls.begin(), m_calls.end(), of_window)) >= m_max_waiting)
        m_calls.erase(std::find_if(m_calls.begin(), m_calls.end(), of_window));
    const std::uint64_t id = m_next_id++;
    std::string token = make_body_token();
    // Built before `token` is moved into the entry below.
    std::string address = body_url(path_name, id, token);
    m_calls.emplace(id, Waiting{std::move(window_label), std::move(token), std::move(call), {}});
    return address;
}

const CallBodies::Waiting* CallBodies::find(const std::string& window_label, std::uint64_t id,
                                            std::string_view token) const {
    // Unknown id, wrong window and wrong token give the same null, so a caller cannot tell which
    // failed.
    auto it = m_calls.find(id);
    if (it == m_calls.end() || it->second.window_label != window_label ||
        !wire::same_secret(token, it->second.token))
        return nullptr;
    return &it->second;
}

std::optional<std::uint64_t> CallBodies::expected(const std::string& window_label, std::uint64_t id,
                                                  std::string_view token) const {
    const Waiting* waiting = find(window_label, id, token);
    if (waiting == nullptr || !waiting->call.follows) return std::nullopt;
    return waiting->call.follows->size;
}

std::optional<wire::Call> CallBodies::complete(const std::string& window_label, std::uint64_t id,
                                               std::string_view token, std::vector<std::uint8_t> bytes) {
    const auto size = expected(window_label, id, token);
    // A wrong size leaves the call waiting under its address.
    if (!size || *size != bytes.size()) return std::nullopt;
    auto it = m_calls.find(id);
    // Moved out first, since erasing destroys the entry.
    wire::Call call = std::move(it->second.call);
    m_calls.erase(it);
    wire::fill_following(call, std::move(bytes));
    return call;
}

const wire::Call* CallBodies::waiting_call(const std::string& window_label, std::uint64_t id,
                                           std::string_view token) const {
    const Waiting* waiting = find(window_label, id, token);
    return waiting == nullptr ? nullptr : &waiting->call;
}

CallBodies::Progress* CallBodies::progress(const std::string& window_label, std::uint64_t id,
                                           std::string_view token) {
    if (find(window_label, id, token) == nullptr) return nullptr;
    // The pointer reaches into the entry and must not be used once the call is taken, completed or
    // dropped, which a later `hold` can also cause.
    return &m_calls.find(id)->second.progress;
}

// Unlike `complete`, checks no size and fills in no bytes: the call is handed over as it stands.
std::optional<wire::Call> CallBodies::take(const std::string& window_label, std::uint64_t id,
                                           std::string_view token) {
    if (find(window_label, id, token) == nullptr) return std::nullopt;
    auto it = m_calls.find(id);
    wire::Call call = std::move(it->second.call);
    m_calls.erase(it);
    return call;
}

void CallBodies::drop_window(const std::string& window_label) {
    std::erase_if(m_calls, [&](const auto& entry) { return entry.second.window_label == window_label; });
}

}  // namespace framework
