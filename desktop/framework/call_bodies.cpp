#include "framework/call_bodies.hpp"

#include <algorithm>

#include "framework/body_path.hpp"

namespace framework {

std::string CallBodies::hold(std::string window_label, wire::Call call) {
    const auto of_window = [&](const auto& entry) { return entry.second.window_label == window_label; };
    if (static_cast<std::size_t>(std::count_if(m_calls.begin(), m_calls.end(), of_window)) >= m_max_waiting)
        m_calls.erase(std::find_if(m_calls.begin(), m_calls.end(), of_window));
    const std::uint64_t id = m_next_id++;
    std::string token = make_body_token();
    std::string address = body_url(path_name, id, token);
    m_calls.emplace(id, Waiting{std::move(window_label), std::move(token), std::move(call)});
    return address;
}

std::optional<wire::Call> CallBodies::complete(const std::string& window_label, std::uint64_t id,
                                               std::string_view token, std::vector<std::uint8_t> bytes) {
    auto it = m_calls.find(id);
    if (it == m_calls.end() || it->second.window_label != window_label ||
        !wire::same_secret(token, it->second.token))
        return std::nullopt;
    wire::Call call = std::move(it->second.call);
    m_calls.erase(it);
    wire::fill_following(call, std::move(bytes));
    return call;
}

void CallBodies::drop_window(const std::string& window_label) {
    std::erase_if(m_calls, [&](const auto& entry) { return entry.second.window_label == window_label; });
}

}  // namespace framework
