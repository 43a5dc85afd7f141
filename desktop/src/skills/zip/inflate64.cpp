/*
 * Decodes a Deflate64 stream block by block and sends its output through one circular 64 KiB
 * window. Compressed bytes arrive in chunks from the source, are taken apart bit by bit, and
 * become literals or copies of earlier output. The window is both the history that copies read and
 * the buffer handed to the sink, so it is flushed when full and once more after the last block.
 * Errors in the data, from the source and from the sink travel as one exception type and leave as
 * a failed status.
 */
#include "skills/zip/inflate64.hpp"

#include <array>
#include <string>
#include <vector>

namespace tarnwick::skills::zip {

namespace {

constexpr int max_bits = 15;
constexpr std::size_t window_size = inflate64_window_size;
// Works as a wrap-around mask because the window size is a power of two.
constexpr std::size_t window_mask = window_size - 1;

// Leaves the decoder for the one catch in `inflate64`; never crosses the module.
struct DecodeError {
    std::string text;
};

// A canonical code in two tables: how many codes each length has, and the symbols sorted by code
// length, then by value. Codes of one length are consecutive numbers, so `decode` needs nothing
// more.
struct Huffman {
    std::array<std::uint16_t, max_bits + 1> count{};
    std::vector<std::uint16_t> symbol;
};

// Builds a canonical code from code lengths; refuses an over-subscribed set.
Huffman build(const std::uint8_t* lengths, int n) {
    Huffman h;
    h.symbol.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    // `left` is the number of free codes at the current length: it doubles with each bit and drops
    // by the codes used. Three codes of length 1 give 2 - 3 = -1 and are refused. A set that
    // leaves codes free passes; meeting an unused code then fails in `decode`.
    int left = 1;
    for (int len = 1; len <= max_bits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) throw DecodeError{"invalid Huffman code lengths"};
    }
    std::array<std::uint16_t, max_bits + 2> offsets{};
    // Each length's symbols begin where those of the shorter lengths end. Lengths {2, 1, 3, 3}
    // give offsets 0, 1 and 2 for lengths 1, 2 and 3, so `symbol` becomes 1, 0, 2, 3.
    for (int len = 1; len < max_bits; ++len) offsets[len + 1] = offsets[len] + h.count[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) h.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    h.count[0] = 0;
    return h;
}

// Indexed by the symbol minus 257, together with the extra bits below. Symbol 266 is index 9: base
// 13 and one extra bit, so a length of 13 or 14.
constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Code 4 has base 5 and one extra bit, so it means 5 or 6. Code 31 reaches 49153 + 16383 = 65536,
// the whole window.
constexpr std::array<std::uint32_t, 32> distance_base{
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> distance_extra{
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The state of one stream. Bit position, window and total carry over between blocks, since a block
// may start in the middle of a byte and copy from output of earlier blocks. A new stream needs a
// new object. Source, sink and window are borrowed and must outlive it.
class Inflater {
  public:
    Inflater(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> window)
        : m_source(source), m_sink(sink), m_window(window) {}

    void run() {
        bool last = false;
        while (!last) {
            last = bits(1) == 1;
            switch (bits(2)) {
                case 0:
                    stored();
                    break;
                case 1:
                    fixed();
                    break;
                case 2:
                    dynamic();
                    break;
                default:
                    throw DecodeError{"invalid block type"};
            }
        }
        flush();
    }

  private:
    std::uint8_t next_byte() {
        // The chunk is a view of the source's memory, so the next piece is requested once this one
        // is used up. An empty piece marks the end of input, which is an error here because a byte
        // is still needed.
        while (m_pos == m_chunk.size()) {
            auto piece = m_source();
            if (!piece) throw DecodeError{piece.error()};
            if (piece->empty()) throw DecodeError{"unexpected end of compressed data"};
            m_chunk = *piece;
            m_pos = 0;
        }
        return m_chunk[m_pos++];
    }

    // Takes bits from the low end and adds new bytes above those still held. It fetches no more
    // bytes than needed, so fewer than 8 bits remain afterwards: with 3 held and 5 needed, one
    // byte is read and 6 remain. A `need` of 0 returns 0 without reading.
    std::uint32_t bits(int need) {
        std::uint64_t value = m_bit_buffer;
        while (m_bit_count < need) {
            value |= static_cast<std::uint64_t>(next_byte()) << m_bit_count;
            m_bit_count += 8;
        }
        m_bit_buffer = value >> need;
        m_bit_count -= need;
        return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << need) - 1));
    }

    // Lengthens the code bit by bit until it falls among the codes of that length; `first` is the
    // lowest such code and `index` its place in `symbol`. With lengths {2, 1, 3, 3}, the bits 1,
    // 1, 0 reach length 3 with code 6, first 6 and index 2, which gives symbol 2.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= max_bits; ++len) {
            code |= static_cast<int>(bits(1));
            const int count = h.count[len];
            if (code - count < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw DecodeError{"invalid Huffman code"};
    }

    void put(std::uint8_t byte) {
        m_window[m_window_pos++] = byte;
        ++m_total;
        // The flush has to come before the position returns to 0, as the next byte overwrites the
        // oldest one. Flushed bytes stay in the window, where later copies can still read them.
        if (m_window_pos == window_size) {
            flush();
            m_window_pos = 0;
            m_flushed = 0;
        }
    }

    void flush() {
        if (m_window_pos == m_flushed) return;
        if (auto taken =
                m_sink(std::span<const std::uint8_t>(m_window.data() + m_flushed, m_window_pos - m_flushed));
            !taken) {
            throw DecodeError{taken.error()};
        }
        m_flushed = m_window_pos;
    }

    void stored() {
        // Stored data starts on a byte boundary. Fewer than 8 bits are held, so dropping them
        // skips just the rest of the current byte.
        m_bit_buffer = 0;
        m_bit_count = 0;
        const std::uint32_t length = bits(16);
        const std::uint32_t complement = bits(16);
        if ((length ^ 0xFFFF) != complement) throw DecodeError{"invalid stored block lengths"};
        // The two 16-bit reads leave no bits over, so bytes can come straight from the chunk. They
        // pass through `put` so that later blocks can refer back to them.
        for (std::uint32_t i = 0; i < length; ++i) put(next_byte());
    }

    void codes(const Huffman& lengths, const Huffman& distances) {
        for (;;) {
            int symbol = decode(lengths);
            if (symbol < 256) {
                put(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return;
            symbol -= 257;
            // The fixed code also assigns codes to symbols 286 and 287, which would index past the
            // length tables.
            if (symbol >= static_cast<int>(length_base.size()))
                throw DecodeError{"invalid literal/length code"};
            const std::uint32_t length = length_base[symbol] + bits(length_extra[symbol]);
            const int code = decode(distances);
            if (code >= static_cast<int>(distance_base.size())) throw DecodeError{"invalid distance code"};
            const std::uint32_t distance = distance_base[code] + bits(distance_extra[code]);
            // The window still holds old content beyond what this stream has written, so a
            // distance may not exceed the bytes produced. `m_total` keeps counting when the window
            // wraps, which `m_window_pos` does not.
            if (distance > m_total || distance > window_size)
                throw DecodeError{"invalid distance too far back"};
            // Copies byte by byte because source and target may overlap: distance 1 repeats the
            // last byte `length` times. At position 10 a distance of 20 reads index 65526.
            for (std::uint32_t i = 0; i < length; ++i)
                put(m_window[(m_window_pos + window_size - distance) & window_mask]);
        }
    }

    void fixed() {
        if (!m_fixed_built) {
            std::array<std::uint8_t, 288> lengths{};
            for (int i = 0; i < 144; ++i) lengths[i] = 8;
            for (int i = 144; i < 256; ++i) lengths[i] = 9;
            for (int i = 256; i < 280; ++i) lengths[i] = 7;
            for (int i = 280; i < 288; ++i) lengths[i] = 8;
            m_fixed_lengths = build(lengths.data(), 288);
            std::array<std::uint8_t, 32> distance_lengths{};
            distance_lengths.fill(5);
            m_fixed_distances = build(distance_lengths.data(), 32);
            m_fixed_built = true;
        }
        codes(m_fixed_lengths, m_fixed_distances);
    }

    void dynamic() {
        static constexpr std::array<std::uint8_t, 19> order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
        const int literal_count = static_cast<int>(bits(5)) + 257;
        const int distance_count = static_cast<int>(bits(5)) + 1;
        const int code_count = static_cast<int>(bits(4)) + 4;
        if (literal_count > 286) throw DecodeError{"too many length codes"};
        std::array<std::uint8_t, 320> lengths{};
        for (int i = 0; i < code_count; ++i) lengths[order[i]] = static_cast<std::uint8_t>(bits(3));
        const Huffman code_lengths = build(lengths.data(), 19);
        lengths.fill(0);
        int index = 0;
        // Literal and distance lengths form one sequence, so a repeat may run across the border
        // between them.
        const int total = literal_count + distance_count;
        while (index < total) {
            const int symbol = decode(code_lengths);
            if (symbol < 16) {
                lengths[index++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            if (symbol == 16) {
                if (index == 0) throw DecodeError{"repeat with no first length"};
                value = lengths[index - 1];
                repeat = 3 + static_cast<int>(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(bits(3));
            } else {
                repeat = 11 + static_cast<int>(bits(7));
            }
            if (index + repeat > total) throw DecodeError{"too many code lengths"};
            while (repeat-- > 0) lengths[index++] = value;
        }
        // Without a code for symbol 256, `codes` could end only through an error.
        if (lengths[256] == 0) throw DecodeError{"no end-of-block code"};
        const Huffman literal_code = build(lengths.data(), literal_count);
        const Huffman distance_code = build(lengths.data() + literal_count, distance_count);
        codes(literal_code, distance_code);
    }

    const ByteSource& m_source;
    const ByteSink& m_sink;
    std::span<const std::uint8_t> m_chunk;
    std::size_t m_pos = 0;
    std::uint64_t m_bit_buffer = 0;
    int m_bit_count = 0;

    std::span<std::uint8_t> m_window;
    std::size_t m_window_pos = 0;
    // Window bytes below this index have gone to the sink; those up to `m_window_pos` are still
    // waiting.
    std::size_t m_flushed = 0;
    std::uint64_t m_total = 0;

    bool m_fixed_built = false;
    Huffman m_fixed_lengths;
    Huffman m_fixed_distances;
};

}  // namespace

// Output delivered before an error stays with the sink, so the caller has to discard it.
common::status inflate64(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> window) {
    try {
        Inflater(source, sink, window.first(window_size)).run();
    } catch (const DecodeError& error) {
        return common::fail(error.text);
    }
    return {};
}

}  // namespace tarnwick::skills::zip
