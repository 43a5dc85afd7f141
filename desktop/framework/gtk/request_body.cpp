#include "framework/gtk/request_body.hpp"

#include <memory>

namespace framework::gtk {

namespace {

// One read asks for this much: few trips through the main loop for a body of many megabytes.
constexpr gsize read_step = gsize{1} << 20;

struct BodyRead {
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    std::vector<std::uint8_t> bytes;
    std::size_t filled = 0;
    std::size_t step = read_step;
    std::function<void(std::optional<std::vector<std::uint8_t>>)> done;

    ~BodyRead() {
        if (stream != nullptr) g_object_unref(stream);
        g_object_unref(request);
    }
};

void read_next(std::unique_ptr<BodyRead> read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (error != nullptr || count < 0) {
        if (error != nullptr) g_error_free(error);
        auto done = std::move(read->done);
        read.reset();
        return done(std::nullopt);
    }
    if (count == 0) {
        read->bytes.resize(read->filled);
        auto done = std::move(read->done);
        auto bytes = std::move(read->bytes);
        read.reset();
        return done(std::move(bytes));
    }
    read->filled += static_cast<std::size_t>(count);
    read_next(std::move(read));
}

void read_next(std::unique_ptr<BodyRead> read) {
    if (read->bytes.size() - read->filled < read->step) read->bytes.resize(read->filled + read->step);
    BodyRead* raw = read.release();
    g_input_stream_read_async(raw->stream, raw->bytes.data() + raw->filled, raw->bytes.size() - raw->filled,
                              G_PRIORITY_DEFAULT, nullptr, on_read, raw);
}

}  // namespace

void read_request_body(WebKitURISchemeRequest* request, std::optional<std::uint64_t> expected,
                       std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return done(std::nullopt);
    auto read = std::make_unique<BodyRead>();
    read->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    read->stream = stream;
    read->done = std::move(done);
    // The whole body in one buffer, with a byte to spare to see its end in the same read.
    if (expected) read->step = static_cast<std::size_t>(*expected) + 1;
    read_next(std::move(read));
}

}  // namespace framework::gtk
