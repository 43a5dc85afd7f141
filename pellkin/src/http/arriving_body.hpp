#pragma once
/// A request body kept as text that grows only as its bytes arrive: a declared length reserves
/// nothing, and running out of memory fails the one request instead of throwing through the
/// event loop. Only the server includes this header: it brings in the server library.

#include <cstdint>
#include <new>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/errc.hpp>

namespace pellkin::http {

struct ArrivingBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
      public:
        template <bool is_request, class Fields>
        reader(boost::beast::http::header<is_request, Fields>&, value_type& body) : m_body(body) {}

        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& error) { error = {}; }

        template <class ConstBuffers>
        std::size_t put(const ConstBuffers& buffers, boost::system::error_code& error) {
            std::size_t taken = 0;
            try {
                for (auto it = boost::asio::buffer_sequence_begin(buffers);
                     it != boost::asio::buffer_sequence_end(buffers); ++it) {
                    const boost::asio::const_buffer piece = *it;
                    m_body.append(static_cast<const char*>(piece.data()), piece.size());
                    taken += piece.size();
                }
            } catch (const std::bad_alloc&) {
                error = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
                return taken;
            } catch (const std::length_error&) {
                error = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
                return taken;
            }
            error = {};
            return taken;
        }

        void finish(boost::system::error_code& error) { error = {}; }

      private:
        value_type& m_body;
    };
};

}  // namespace pellkin::http
