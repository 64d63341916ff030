/*
 * Tests the unbounded channel and the runtime it works with. Messages arrive in send order, and
 * the channel closes once every sender is gone or the receiver is closed or dropped. A coroutine
 * receiver is woken by sends and closes made on plain threads, and spawn_blocking runs its work on
 * a thread other than the coroutine's and hands back the result.
 */
#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "util/runtime.hpp"

namespace velmar {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenSendersAreGone) {
    auto [tx, rx] = chan::unbounded<int>();
    ASSERT_TRUE(tx.send(1).ok());
    ASSERT_TRUE(tx.send(2).ok());
    { auto tx2 = tx; }
    EXPECT_EQ(rx.try_recv(), 1);
    tx = chan::Sender<int>();  // last sender gone
    // Messages still queued when the last sender goes are delivered before recv_blocking reports
    // the end with nullopt.
    EXPECT_EQ(rx.recv_blocking(), 2);
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, SendFailsOnceTheReceiverIsClosedOrGone) {
    auto [tx, rx] = chan::unbounded<std::string>();
    rx.close();
    EXPECT_FALSE(tx.send("x").ok());
    EXPECT_EQ(tx.send("x").error().text(), "channel closed");
    auto [tx2, rx2] = chan::unbounded<int>();
    { auto gone = std::move(rx2); }
    EXPECT_TRUE(tx2.is_closed());
    EXPECT_FALSE(tx2.send(1).ok());
}

boost::asio::awaitable<long> sum_all(chan::Receiver<int> rx) {
    long total = 0;
    while (auto v = co_await rx.recv()) total += *v;
    co_return total;
}

TEST(Channel, CoroutineWaitsForSendsFromPlainThreads) {
    rt::Runtime runtime(2, 2);
    auto [tx, rx] = chan::unbounded<int>();
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i).ok());
    });
    auto sum = runtime.block_on(sum_all(std::move(rx)));
    producer.join();
    // The sum of 0 to 999 is 999 * 1000 / 2 = 499500.
    EXPECT_EQ(sum, 999L * 1000 / 2);
}

TEST(Channel, CloseWakesAWaitingCoroutine) {
    rt::Runtime runtime(1, 1);
    auto [tx, rx] = chan::unbounded<int>();
    // The closer thread reaches the receiver by pointer, so its close acts on the very object the
    // coroutine waits on.
    auto* receiver = &rx;
    std::thread closer([receiver] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        receiver->close();
    });
    auto got =
        runtime.block_on([](chan::Receiver<int>& rx) -> boost::asio::awaitable<std::optional<int>> {
            co_return co_await rx.recv();
        }(rx));
    closer.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(Runtime, SpawnBlockingRunsOffTheWorkersAndReturnsTheResult) {
    rt::Runtime runtime(1, 2);
    auto [worker, blocker, value] = runtime.block_on(
        []() -> boost::asio::awaitable<std::tuple<std::thread::id, std::thread::id, int>> {
            auto worker = std::this_thread::get_id();
            std::thread::id blocker;
            int v = co_await rt::spawn_blocking([&] {
                blocker = std::this_thread::get_id();
                return 42;
            });
            co_return std::tuple{worker, blocker, v};
        }());
    // The blocking work ran on a different thread from the coroutine that awaited it.
    EXPECT_NE(worker, blocker);
    EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace velmar
