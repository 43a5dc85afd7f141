#include "framework/gtk/request_body.hpp"

#include <memory>

#include "framework/body_collector.hpp"

namespace framework::gtk {

namespace {

// One read takes this much at most: a step through the main loop each, which stays free between
// steps.
constexpr gsize read_step = gsize{1} << 20;

struct BodyRead {
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    BodyCollector body;
    std::function<void(std::optional<std::vector<std::uint8_t>>)> done;

    explicit BodyRead(std::uint64_t limit) : body(limit) {}
    ~BodyRead() {
        if (stream != nullptr) g_object_unref(stream);
        g_object_unref(request);
    }
};

void read_next(std::unique_ptr<BodyRead> read);

void finish(std::unique_ptr<BodyRead> read, std::optional<std::vector<std::uint8_t>> bytes) {
    auto done = std::move(read->done);
    read.reset();
    done(std::move(bytes));
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (error != nullptr || count < 0) {
        if (error != nullptr) g_error_free(error);
        return finish(std::move(read), std::nullopt);
    }
    // Past the limit the body is refused at once: the rest of it is never read.
    if (!read->body.keep(static_cast<std::size_t>(count))) return finish(std::move(read), std::nullopt);
    if (count == 0) {
        auto bytes = read->body.take();
        return finish(std::move(read), std::move(bytes));
    }
    read_next(std::move(read));
}

void read_next(std::unique_ptr<BodyRead> read) {
    const auto room = read->body.room(read_step);
    if (room.empty()) return finish(std::move(read), std::nullopt);
    BodyRead* raw = read.release();
    g_input_stream_read_async(raw->stream, room.data(), room.size(), G_PRIORITY_DEFAULT, nullptr, on_read,
                              raw);
}

}  // namespace

void read_request_body(WebKitURISchemeRequest* request, std::uint64_t limit,
                       std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return done(std::vector<std::uint8_t>());
    auto read = std::make_unique<BodyRead>(limit);
    read->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    read->stream = stream;
    read->done = std::move(done);
    read_next(std::move(read));
}

}  // namespace framework::gtk
