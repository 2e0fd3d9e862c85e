#include "index_build/write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace index_build {
namespace {

ParsedCandidate named(std::size_t i) {
  ParsedCandidate c;
  c.projection.emplace().path = std::to_string(i);
  return c;
}

// Parse threads that finish out of order (uneven delays) and skip every
// seventh candidate: the writer takes each candidate once, in order, no
// thread ever holds a claim beyond the capacity, and every result the
// writer hands back is freed.
TEST(WriteQueue, ResultsComeBackInOrderWithinTheBound) {
  struct Case {
    std::size_t threads;
    std::size_t capacity;
  };
  for (const Case c : {Case{1, 1}, Case{4, 1}, Case{8, 3}, Case{32, 16}, Case{256, 64}}) {
    constexpr std::size_t kTotal = 300;
    WriteQueue queue;
    open_write_queue(queue, kTotal, c.capacity);
    std::atomic<bool> beyond_bound{false};
    std::vector<std::thread> parsers;
    for (std::size_t t = 0; t < c.threads; ++t) {
      parsers.emplace_back([&] {
        while (std::optional<std::size_t> i = claim_candidate(queue)) {
          {
            std::lock_guard lock(queue.mutex);
            if (*i >= queue.next_take + c.capacity) beyond_bound = true;
          }
          std::this_thread::sleep_for(std::chrono::microseconds((*i * 7919) % 5 * 150));
          deliver_candidate(queue, *i, *i % 7 == 0 ? ParsedCandidate() : named(*i));
        }
      });
    }
    std::size_t expected = 0;
    while (std::optional<TakenCandidate> next = take_candidate(queue)) {
      ASSERT_EQ(next->index, expected);
      EXPECT_EQ(next->result.projection.has_value(), expected % 7 != 0);
      if (next->result.projection) {
        EXPECT_EQ(next->result.projection->path, std::to_string(expected));
        release_candidate(queue, std::move(*next->result.projection));
      }
      ++expected;
    }
    for (std::thread& t : parsers) t.join();
    EXPECT_EQ(expected, kTotal) << c.threads << "/" << c.capacity;
    EXPECT_FALSE(beyond_bound) << c.threads << "/" << c.capacity;
    EXPECT_LE(queue.peak_ready, c.capacity);
    EXPECT_TRUE(queue.spent.empty());  // every written result freed
    EXPECT_FALSE(queue.failure);
  }
}

// A stop wakes a parse thread waiting for room and ends the writer's
// stream; a parse failure does the same and is kept for the writer; a
// smaller capacity holds back new claims until the writer catches up.
TEST(WriteQueue, StopFailureAndResizeEndOrThrottleWithoutDeadlock) {
  {
    WriteQueue queue;
    open_write_queue(queue, 100, 2);
    std::atomic<std::size_t> claimed{0};
    std::thread parser([&] {
      while (std::optional<std::size_t> i = claim_candidate(queue)) {
        ++claimed;
        deliver_candidate(queue, *i, named(*i));
      }
    });
    while (claimed.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(claimed.load(), 2u);  // full: waits for the writer
    stop_write_queue(queue);
    parser.join();
    EXPECT_FALSE(take_candidate(queue).has_value());
    EXPECT_TRUE(queue.ready.empty());
  }
  {
    WriteQueue queue;
    open_write_queue(queue, 10, 4);
    std::thread parser([&] {
      try {
        (void)claim_candidate(queue);
        throw std::runtime_error("parse failed");
      } catch (...) {
        fail_parse(queue, std::current_exception());
      }
    });
    EXPECT_FALSE(take_candidate(queue).has_value());
    parser.join();
    ASSERT_TRUE(queue.failure);
    EXPECT_THROW(std::rethrow_exception(queue.failure), std::runtime_error);
  }
  {
    WriteQueue queue;
    open_write_queue(queue, 6, 4);
    for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(claim_candidate(queue), i);
    resize_write_queue(queue, 1);
    for (std::size_t i = 0; i < 4; ++i) deliver_candidate(queue, i, named(i));
    std::atomic<bool> claimed_fifth{false};
    std::thread parser([&] {
      if (claim_candidate(queue) == std::optional<std::size_t>(4)) claimed_fifth = true;
    });
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(take_candidate(queue)->index, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(claimed_fifth);  // one candidate still claimed and not taken
    ASSERT_EQ(take_candidate(queue)->index, 3u);
    parser.join();
    EXPECT_TRUE(claimed_fifth);
  }
}

}  // namespace
}  // namespace index_build
