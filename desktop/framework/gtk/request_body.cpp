#include "framework/gtk/request_body.hpp"

#include <memory>

namespace framework::gtk {

namespace {

// One read takes this much: a step through the main loop each, which stays free between steps,
// and a buffer that stays in the cache while its bytes are copied on.
constexpr gsize read_step = gsize{1} << 20;

struct BodyRead {
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<std::uint8_t[]> step = std::make_unique<std::uint8_t[]>(read_step);
    std::function<void(std::optional<std::vector<std::uint8_t>>)> done;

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
    if (count == 0) {
        auto bytes = std::move(read->bytes);
        return finish(std::move(read), std::move(bytes));
    }
    // Appended into the room reserved for the whole body: each of its pages is written once.
    read->bytes.insert(read->bytes.end(), read->step.get(), read->step.get() + count);
    read_next(std::move(read));
}

void read_next(std::unique_ptr<BodyRead> read) {
    BodyRead* raw = read.release();
    g_input_stream_read_async(raw->stream, raw->step.get(), read_step, G_PRIORITY_DEFAULT, nullptr, on_read,
                              raw);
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
    if (expected) read->bytes.reserve(static_cast<std::size_t>(*expected));
    read_next(std::move(read));
}

}  // namespace framework::gtk
