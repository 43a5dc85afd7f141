/*
 * Gathers a body in a growing list of blocks, so growth does not copy bytes already stored. A
 * writer asks `prepare` for room, fills it and reports the used part with `commit`; `append` does
 * both for data in memory. `buffers` lists the blocks without copying them, while `flatten` joins
 * them into one string.
 */
#include "vnc_proxy/body_blocks.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::vnc_proxy {

namespace {

// Blocks start small for the many small bodies and double with the body, so a large one takes
// few allocations and few reads.
constexpr std::size_t k_first_block = 16 * 1024;
constexpr std::size_t k_largest_block = 8 * 1024 * 1024;

}  // namespace

boost::asio::mutable_buffer BodyBlocks::prepare(std::size_t wanted) {
    if (m_blocks.empty() || m_blocks.back().size == m_blocks.back().capacity) {
        // A new block is as large as the body so far, within the limits: 16 KiB, 16, 32, 64 and so
        // on up to 8 MiB.
        const std::size_t capacity = std::clamp(m_size, k_first_block, k_largest_block);
        m_blocks.push_back(Block{std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
    }
    Block& last = m_blocks.back();
    // May be shorter than `wanted`, since room never spans two blocks; `append` loops for this
    // reason.
    return {last.data.get() + last.size, std::min(wanted, last.capacity - last.size)};
}

// Needs a preceding `prepare`, and `count` must not exceed the room it gave.
void BodyBlocks::commit(std::size_t count) {
    m_blocks.back().size += count;
    m_size += count;
}

void BodyBlocks::append(const void* data, std::size_t count) {
    const char* from = static_cast<const char*>(data);
    while (count > 0) {
        auto room = prepare(count);
        std::memcpy(room.data(), from, room.size());
        commit(room.size());
        from += room.size();
        count -= room.size();
    }
}

// The returned list is a member, rebuilt by each call and emptied by `clear`.
const std::vector<boost::asio::const_buffer>& BodyBlocks::buffers() {
    m_buffers.clear();
    for (const Block& block : m_blocks) {
        if (block.size > 0) m_buffers.emplace_back(block.data.get(), block.size);
    }
    return m_buffers;
}

std::string BodyBlocks::flatten() const {
    std::string out;
    out.reserve(m_size);
    for (const Block& block : m_blocks) out.append(block.data.get(), block.size);
    return out;
}

void BodyBlocks::clear() {
    m_blocks.clear();
    m_buffers.clear();
    m_size = 0;
}

}  // namespace tarnwick::vnc_proxy
