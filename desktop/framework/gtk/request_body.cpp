#include "framework/gtk/request_body.hpp"

#include <memory>

#include "framework/body_collector.hpp"
#include "framework/body_feed.hpp"

namespace framework::gtk {

namespace {

// One read takes this much at most: a step through the main loop each, which stays free between
// steps.
constexpr gsize read_step = gsize{1} << 20;

// The whole body collected into bytes.
struct Collect {
    using Outcome = std::optional<std::vector<std::uint8_t>>;
    BodyCollector body;
    explicit Collect(std::uint64_t limit) : body(limit) {}
    std::span<std::uint8_t> room(std::size_t step) { return body.room(step); }
    bool keep(std::size_t count) { return body.keep(count); }
    Outcome end(bool stream_failed) {
        if (stream_failed || body.refused()) return std::nullopt;
        return body.take();
    }
};

// The body passed on to a sink as it comes.
struct Feed {
    using Outcome = std::optional<common::result<OrderedJson>>;
    BodyFeed feed;
    Feed(std::uint64_t count, std::unique_ptr<CallBodySink> sink) : feed(count, std::move(sink)) {}
    std::span<std::uint8_t> room(std::size_t step) { return feed.room(step); }
    bool keep(std::size_t count) { return feed.keep(count); }
    Outcome end(bool stream_failed) { return feed.finish(stream_failed); }
};

template <class Target>
struct BodyRead {
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* stream = nullptr;
    Target target;
    std::function<void(typename Target::Outcome)> done;

    template <class... Args>
    explicit BodyRead(Args&&... args) : target(std::forward<Args>(args)...) {}
    ~BodyRead() {
        if (stream != nullptr) g_object_unref(stream);
        g_object_unref(request);
    }
};

template <class Target>
void read_next(std::unique_ptr<BodyRead<Target>> read);

template <class Target>
void finish(std::unique_ptr<BodyRead<Target>> read, bool stream_failed) {
    auto outcome = read->target.end(stream_failed);
    auto done = std::move(read->done);
    read.reset();
    done(std::move(outcome));
}

template <class Target>
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead<Target>> read(static_cast<BodyRead<Target>*>(data));
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (error != nullptr || count < 0) {
        if (error != nullptr) g_error_free(error);
        return finish(std::move(read), true);
    }
    // Past the limit the body is refused at once: the rest of it is never read.
    if (!read->target.keep(static_cast<std::size_t>(count))) return finish(std::move(read), false);
    if (count == 0) return finish(std::move(read), false);
    read_next(std::move(read));
}

template <class Target>
void read_next(std::unique_ptr<BodyRead<Target>> read) {
    const auto room = read->target.room(read_step);
    if (room.empty()) return finish(std::move(read), false);
    BodyRead<Target>* raw = read.release();
    g_input_stream_read_async(raw->stream, room.data(), room.size(), G_PRIORITY_DEFAULT, nullptr,
                              on_read<Target>, raw);
}

template <class Target, class... Args>
void start_read(WebKitURISchemeRequest* request, GInputStream* stream,
                std::function<void(typename Target::Outcome)> done, Args&&... args) {
    auto read = std::make_unique<BodyRead<Target>>(std::forward<Args>(args)...);
    read->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    read->stream = stream;
    read->done = std::move(done);
    read_next(std::move(read));
}

}  // namespace

void read_request_body(WebKitURISchemeRequest* request, std::uint64_t limit,
                       std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return done(std::vector<std::uint8_t>());
    start_read<Collect>(request, stream, std::move(done), limit);
}

void feed_request_body(WebKitURISchemeRequest* request, std::uint64_t count,
                       std::unique_ptr<CallBodySink> sink,
                       std::function<void(std::optional<common::result<OrderedJson>>)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) {
        // No body is a body of no bytes.
        BodyFeed feed(count, std::move(sink));
        return done(feed.finish());
    }
    start_read<Feed>(request, stream, std::move(done), count, std::move(sink));
}

}  // namespace framework::gtk
