/*
 * Runs one function on a POSIX thread of a chosen stack size and blocks until it ends. A job
 * record on the caller's stack carries the work in and the outcome back.
 */
#include "base/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace tarnwick::base {

namespace {

struct ThreadJob {
    std::string name;
    std::function<void()> work;
    ThreadOutcome outcome;
};

void* thread_main(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    // An exception must not leave a thread's entry function, so it is turned into an outcome here.
    try {
        job->work();
    } catch (const std::exception& error) {
        job->outcome = {ThreadOutcome::Kind::failed, error.what()};
    } catch (...) {
        job->outcome = {ThreadOutcome::Kind::failed, "unknown exception"};
    }
    return nullptr;
}

}  // namespace

ThreadOutcome run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> work) {
    ThreadJob job{name, std::move(work), {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    // Pthread calls return their error code, so a rejected stack size skips creation and its code
    // reaches the message below.
    if (error == 0) error = pthread_create(&thread, &attributes, &thread_main, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return {ThreadOutcome::Kind::not_created, std::strerror(error)};
    // The join keeps the job alive while the thread uses it, and makes its outcome ready to read.
    pthread_join(thread, nullptr);
    return job.outcome;
}

}  // namespace tarnwick::base
