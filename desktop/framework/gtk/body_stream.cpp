/*
 * Wraps the read end of a pipe in a GIO filter stream that passes reads through until the pipe
 * reports its end, then asks the shared outcome whether that end was clean. Blocking and
 * non-blocking reads both settle this in at_end, while readiness and polling are left to the pipe.
 * The flag is looked at only when the end is read, so a writer has to mark a failure before it
 * closes its side, or the page may already have seen a clean end.
 */
#include "framework/gtk/body_stream.hpp"

#include <gio/gunixinputstream.h>

namespace framework::gtk {

namespace {

// A filter over the pipe's GUnixInputStream. Reads, also the non-blocking ones the web view's
// main loop makes, go to the pipe; the end of the pipe is turned into an error for a failed body.
struct BodyStream {
    GFilterInputStream parent;
    // GObject hands out zeroed memory and runs no C++ constructors or destructors, so the shared
    // pointer lives on the heap and body_stream_finalize deletes it.
    std::shared_ptr<BodyOutcome>* outcome;
};
struct BodyStreamClass {
    GFilterInputStreamClass parent;
};

GType body_stream_get_type();
void body_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(BodyStream, body_stream, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, body_stream_pollable_init))

GInputStream* base_of(gpointer stream) {
    return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

// The end of the pipe, for the reader: a clean end, or the failure the facility marked.
gssize at_end(gpointer stream, GError** error) {
    const auto* self = reinterpret_cast<BodyStream*>(stream);
    if (self->outcome != nullptr && (*self->outcome)->failed.load()) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, "the body did not arrive whole");
        return -1;
    }
    return 0;
}

gssize body_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    const gssize read = g_input_stream_read(base_of(stream), buffer, count, cancellable, error);
    // A read of zero bytes into an empty buffer also returns 0 and says nothing about the end,
    // hence the test of count. A negative result passes through with the error the pipe has set.
    return read == 0 && count > 0 ? at_end(stream, error) : read;
}

gboolean body_can_poll(GPollableInputStream*) {
    return TRUE;
}

gboolean body_is_readable(GPollableInputStream* stream) {
    return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(base_of(stream)));
}

GSource* body_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
    GSource* base =
        g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(base_of(stream)), cancellable);
    // The outer source makes the callback receive this stream instead of the pipe. It holds its
    // own reference to the base source, so ours is dropped next.
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
}

gssize body_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
    const gssize read = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(base_of(stream)),
                                                                 buffer, count, nullptr, error);
    return read == 0 && count > 0 ? at_end(stream, error) : read;
}

void body_stream_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = body_can_poll;
    iface->is_readable = body_is_readable;
    iface->create_source = body_create_source;
    iface->read_nonblocking = body_read_nonblocking;
}

void body_stream_finalize(GObject* object) {
    delete reinterpret_cast<BodyStream*>(object)->outcome;
    G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = body_read;
}

void body_stream_init(BodyStream* self) {
    self->outcome = nullptr;
}

}  // namespace

GInputStream* body_stream_new(int read_fd, std::shared_ptr<BodyOutcome> outcome) {
    GInputStream* pipe = g_unix_input_stream_new(read_fd, TRUE);
    gpointer stream =
        g_object_new(body_stream_get_type(), "base-stream", pipe, "close-base-stream", TRUE, nullptr);
    // The filter keeps the pipe stream alive and closes it, and with it the descriptor.
    g_object_unref(pipe);
    reinterpret_cast<BodyStream*>(stream)->outcome = new std::shared_ptr<BodyOutcome>(std::move(outcome));
    return G_INPUT_STREAM(stream);
}

}  // namespace framework::gtk
