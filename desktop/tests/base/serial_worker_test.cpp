/*
 * Checks that SerialWorker runs posted tasks one after another in posting order, that waiting from
 * inside a task does not deadlock, and that stopping releases waiters. The second test parks the
 * worker on a future, so a waiter and a stop can arrive while it is busy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "base/serial_worker.hpp"

namespace tarnwick::base {
namespace {

TEST(SerialWorker, RunsTasksOneAtATimeInQueueOrder) {
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    {
        SerialWorker worker;
        for (int i = 0; i < 200; ++i) {
            worker.post([&, i] {
                // A nonzero previous count means another task is still inside this body.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
        worker.run_and_wait([] {});  // everything queued before it has run
        EXPECT_EQ(order.size(), 200u);
    }
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialWorker, WaitingFromTheWorkerRunsInlineAndStopWakesWaiters) {
    SerialWorker worker;
    bool inner = false;
    // The inner call comes from the worker's own thread; if it were queued, it would wait for a
    // task that cannot start until the outer one ends.
    worker.run_and_wait([&] { worker.run_and_wait([&] { inner = true; }); });
    EXPECT_TRUE(inner);

    // A task still queued when the worker stops is dropped, and its waiter returns.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    worker.post([&, released] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();
    auto waiter = std::async(std::launch::async, [&] { worker.run_and_wait([] {}); });
    // On its own thread, so this one stays free to release the blocked task even if stop waits for
    // it.
    std::thread stopper([&] { worker.stop(); });
    release.set_value();
    stopper.join();
    // The waiter may have queued before or after the stop; it must return either way.
    waiter.get();
    bool ran_after_stop = false;
    worker.post([&] { ran_after_stop = true; });
    EXPECT_FALSE(ran_after_stop);
}

}  // namespace
}  // namespace tarnwick::base
