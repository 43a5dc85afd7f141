#pragma once
/// A request body held whole without one large allocation: blocks that grow with the bytes that
/// really arrived (never with a length the peer only announced), read into in place and written
/// out as one gather list, so the body is copied neither while it grows nor when it is sent.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace tarnwick::vnc_proxy {

class BodyBlocks {
  public:
    /// Room for at least one more byte, at most `wanted` bytes, at the end of the last block.
    boost::asio::mutable_buffer prepare(std::size_t wanted);
    /// Counts `count` bytes written into the room `prepare` gave.
    void commit(std::size_t count);
    void append(const void* data, std::size_t count);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    /// The body as a gather list, valid until the next change.
    const std::vector<boost::asio::const_buffer>& buffers();
    /// The body as one text (a copy, for callers that need it contiguous).
    std::string flatten() const;
    void clear();

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };
    std::vector<Block> m_blocks;
    std::vector<boost::asio::const_buffer> m_buffers;
    std::size_t m_size = 0;
};

}  // namespace tarnwick::vnc_proxy
