/*
 * Reads a request's body as a chain of asynchronous reads, handing one PieceRead from step to
 * step. Each read writes straight into room the feed gives out, and its callback tells the feed
 * how much arrived before asking for more. A body that has a stream ends in `finish`, whether it
 * was read, cut short or failed.
 */
#include "framework/gtk/request_body.hpp"

#include <utility>

namespace framework::gtk {

namespace {

// One read takes this much at most: a step through the main loop each, which stays free between
// steps.
constexpr gsize read_step = gsize{1} << 20;

// Held by a unique_ptr between reads and by the pending read's user data during one, so there is
// one owner at a time.
struct PieceRead {
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    std::shared_ptr<BodyFeed> feed;
    std::function<void(bool)> done;

    ~PieceRead() {
        if (stream != nullptr) g_object_unref(stream);
        g_object_unref(request);
    }
};

// The state is freed before `done` runs, so the callback finds these references already dropped.
void finish(std::unique_ptr<PieceRead> read, bool read_whole) {
    auto done = std::move(read->done);
    read.reset();
    done(read_whole);
}

void read_next(std::unique_ptr<PieceRead> read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PieceRead> read(static_cast<PieceRead*>(data));
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (error != nullptr || count < 0) {
        if (error != nullptr) g_error_free(error);
        return finish(std::move(read), false);
    }
    // Past the count the body is refused at once: the rest of it is never read.
    if (!read->feed->keep(static_cast<std::size_t>(count)) || count == 0)
        return finish(std::move(read), true);
    read_next(std::move(read));
}

void read_next(std::unique_ptr<PieceRead> read) {
    const auto room = read->feed->room(read_step);
    // No room means the feed takes no more. That still reports true, since false is kept for a
    // failed read.
    if (room.empty()) return finish(std::move(read), true);
    PieceRead* raw = read.release();
    g_input_stream_read_async(raw->stream, room.data(), room.size(), G_PRIORITY_DEFAULT, nullptr, on_read,
                              raw);
}

}  // namespace

void read_request_piece(WebKitURISchemeRequest* request, std::shared_ptr<BodyFeed> feed,
                        std::function<void(bool read)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return done(true);
    auto read = std::make_unique<PieceRead>();
    read->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    // The stream arrives with a reference of its own, which the destructor drops; the request
    // needs one taken.
    read->stream = stream;
    read->feed = std::move(feed);
    read->done = std::move(done);
    read_next(std::move(read));
}

}  // namespace framework::gtk
