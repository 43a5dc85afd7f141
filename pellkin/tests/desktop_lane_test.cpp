// Whose turn it is on the desktop: a long action without pauses lets a look at the desktop in
// between two of its steps, and no other action.
#include "services/desktop_lane.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellkin::services {
namespace {

namespace asio = boost::asio;
using Access = DesktopLane::Access;

TEST(DesktopLane, ALookWaitsForOneStepOfALongActionAndAnotherActionForItsEnd) {
    asio::io_context io;
    DesktopLane lane;
    std::vector<std::string> order;
    auto yield = [&]() { return asio::post(io, asio::use_awaitable); };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            const auto turn = co_await DesktopLane::take_turn(&lane);
            for (int step = 0; step < 4; ++step) {
                order.push_back("long " + std::to_string(step));
                co_await yield();  // its step runs off the loop: others ask meanwhile
                co_await lane.give_way();
            }
        },
        asio::detached);
    const auto asks = [&](std::string name, Access access) {
        asio::co_spawn(
            io,
            [&, name, access]() -> asio::awaitable<void> {
                const auto turn = co_await DesktopLane::take_turn(&lane, access);
                order.push_back(name);
                co_return;
            },
            asio::detached);
    };
    asks("click", Access::acts);
    asks("screenshot", Access::looks);
    asks("cursor", Access::looks);
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"long 0", "screenshot", "cursor", "long 1", "long 2", "long 3",
                                               "click"}));
}

}  // namespace
}  // namespace pellkin::services
