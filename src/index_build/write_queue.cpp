/*
 * Runs a bounded hand-over from several claiming threads to one taker that needs results in index
 * order. Claims advance next_claim, deliveries fill the ready map in whatever order they finish,
 * and takes advance next_take, all under one mutex. Written projections travel back through spent
 * and are freed by the next claim. open_write_queue must run before the first claim, since it
 * resets the counters and the stop flag.
 */
#include "index_build/write_queue.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

namespace index_build {

namespace {

// Results are allocated and freed by different threads, whose heaps keep
// the freed room until trimmed: trimming every so many freed results
// keeps the resident size near what the build holds.
constexpr std::size_t kFreedPerHeapTrim = 1024;

void return_freed_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

void open_write_queue(WriteQueue& queue, std::size_t total, std::size_t capacity) {
  std::lock_guard lock(queue.mutex);
  queue.total = total;
  queue.capacity = std::max<std::size_t>(capacity, 1);
  queue.next_claim = queue.next_take = 0;
  queue.ready.clear();
  queue.spent.clear();
  queue.freed = 0;
  queue.stopped = false;
  queue.failure = nullptr;
  queue.peak_ready = 0;
}

std::optional<std::size_t> claim_candidate(WriteQueue& queue) {
  std::vector<FileProjection> spent;
  std::unique_lock lock(queue.mutex);
  while (true) {
    if (!queue.spent.empty()) {
      spent.swap(queue.spent);
      // Trims when the running count crosses a multiple of 1024: from 1000 freed, 30 more give
      // 1030, so the quotient goes from 0 to 1.
      const std::size_t before = queue.freed;
      queue.freed += spent.size();
      const bool trim = before / kFreedPerHeapTrim != queue.freed / kFreedPerHeapTrim;
      lock.unlock();
      spent.clear();  // freed outside the lock
      if (trim) return_freed_heap();
      lock.lock();
      // The lock was released, so stop, claims and spent may all have changed; the checks start
      // over.
      continue;
    }
    if (queue.stopped || queue.next_claim >= queue.total) return std::nullopt;
    // next_take never passes next_claim, so the unsigned difference cannot wrap. After a shrink it
    // may exceed the capacity, which keeps claims waiting.
    if (queue.next_claim - queue.next_take < queue.capacity) break;
    queue.room.wait(lock);
  }
  const std::size_t claimed = queue.next_claim++;
  if (queue.next_claim == queue.total) {
    // The last claim: every thread still waiting for room may end.
    lock.unlock();
    queue.room.notify_all();
  }
  return claimed;
}

void deliver_candidate(WriteQueue& queue, std::size_t index, ParsedCandidate result) {
  {
    std::lock_guard lock(queue.mutex);
    if (queue.stopped) return;  // `result` is freed outside the lock
    queue.ready.insert_or_assign(index, std::move(result));
    queue.peak_ready = std::max(queue.peak_ready, queue.ready.size());
    // Only the result at next_take can end the writer's wait; a later one is found by its
    // predicate when its turn comes.
    if (index != queue.next_take) return;
  }
  queue.arrived.notify_one();
}

void fail_parse(WriteQueue& queue, std::exception_ptr failure) {
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.failure) queue.failure = failure;
  }
  // Called after the lock is released, because it locks the same mutex again.
  stop_write_queue(queue);
}

void stop_write_queue(WriteQueue& queue) {
  // Declared outside the locked block, so their contents are destroyed after the mutex is free.
  std::map<std::size_t, ParsedCandidate> held;
  std::vector<FileProjection> spent;
  {
    std::lock_guard lock(queue.mutex);
    queue.stopped = true;
    held.swap(queue.ready);
    spent.swap(queue.spent);
  }
  queue.room.notify_all();
  queue.arrived.notify_all();
}

void resize_write_queue(WriteQueue& queue, std::size_t capacity) {
  {
    std::lock_guard lock(queue.mutex);
    queue.capacity = std::max<std::size_t>(capacity, 1);
  }
  queue.room.notify_all();
}

std::optional<TakenCandidate> take_candidate(WriteQueue& queue) {
  std::optional<TakenCandidate> taken;
  {
    std::unique_lock lock(queue.mutex);
    auto has_next = [&] {
      return queue.stopped || queue.next_take >= queue.total || queue.ready.contains(queue.next_take);
    };
    queue.arrived.wait(lock, has_next);
    if (queue.stopped || queue.next_take >= queue.total) return std::nullopt;
    auto node = queue.ready.extract(queue.next_take);
    taken = TakenCandidate{node.key(), std::move(node.mapped())};
    ++queue.next_take;
  }
  queue.room.notify_one();
  return taken;
}

void release_candidate(WriteQueue& queue, FileProjection&& written) {
  FileProjection freed_here;
  {
    std::lock_guard lock(queue.mutex);
    // The last claim empties spent before it advances next_claim, so anything pushed later would
    // find no claim to free it.
    if (!queue.stopped && queue.next_claim < queue.total) {
      queue.spent.push_back(std::move(written));
      return;
    }
    freed_here = std::move(written);
  }
}

}  // namespace index_build
