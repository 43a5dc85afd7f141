// Asio's own (non-template) code, compiled once for every target instead of in each unit that
// includes Asio.
#include <boost/asio/impl/src.hpp>
