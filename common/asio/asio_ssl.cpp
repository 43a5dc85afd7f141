// Asio's TLS streams' own code, compiled once; only programs that use TLS pull it in.
#include <boost/asio/ssl/impl/src.hpp>
