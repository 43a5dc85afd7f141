// Beast's own code (the HTTP parser for requests and responses, WebSocket framing, its error
// categories), compiled once for every target.
#include <boost/beast/src.hpp>
