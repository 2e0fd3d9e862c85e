// The hand-over between the parse threads of a build and its one writer.
// Parse threads claim candidates in candidate order and deliver each result
// whenever it completes; the writer takes the results back in candidate
// order. At most `capacity` candidates are claimed and not yet taken: a
// result that completes early waits in the reorder buffer, and a parse
// thread that finds the queue full waits before it claims the next
// candidate, never while it holds a result. So the writer always finds the
// result it waits for being parsed, and memory is bounded by the capacity,
// not by the repository.
//
// The writer hands each projection back once written; a parse thread frees
// it before its next claim, so the writer spends no time on that.
//
// Threads: claim, deliver and fail from any parse thread; take, release
// and resize from the writer; stop from anyone. The queue must outlive
// every thread that uses it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "index_build/edge_inputs.h"
#include "index_build/file_projection.h"
#include "index_build/files_nodes_writer.h"

namespace index_build {

// One candidate's parse as the writer takes it: the projection (none when
// skipped) and what the parse thread derived from it for the writer.
struct ParsedCandidate {
  std::optional<FileProjection> projection;
  std::string epoch_line;                     // when the build hashes the epoch
  std::optional<PackedEdgeInput> edge_input;  // when the edge pass runs
  std::optional<NodeRowsPlan> rows_plan;      // when the graph is written
};

struct WriteQueue {
  std::mutex mutex;
  std::condition_variable room;     // parse threads wait for a free place
  std::condition_variable arrived;  // the writer waits for the next result
  std::size_t total = 0;            // candidates
  std::size_t capacity = 1;         // claimed and not yet taken, at most
  std::size_t next_claim = 0;
  std::size_t next_take = 0;
  // Delivered and not yet taken, by candidate index.
  std::map<std::size_t, ParsedCandidate> ready;
  // Written by the writer, to be freed by a parse thread.
  std::vector<FileProjection> spent;
  std::size_t freed = 0;
  bool stopped = false;
  // The first exception a parse thread raised.
  std::exception_ptr failure;
  // The most results held at once (delivered and not yet taken).
  std::size_t peak_ready = 0;
};

// Empties the queue for `total` candidates (capacity at least 1).
void open_write_queue(WriteQueue& queue, std::size_t total, std::size_t capacity);

// The next candidate index to parse, after waiting for room; none once
// every candidate is claimed or the queue is stopped.
std::optional<std::size_t> claim_candidate(WriteQueue& queue);

// Hands over the result of a claimed candidate. Dropped once the queue is
// stopped.
void deliver_candidate(WriteQueue& queue, std::size_t index, ParsedCandidate result);

// Records a parse thread's exception and stops the queue.
void fail_parse(WriteQueue& queue, std::exception_ptr failure);

// Wakes every waiting thread and lets nothing more through; results held
// are freed.
void stop_write_queue(WriteQueue& queue);

// A new capacity (at least 1) for the claims that follow; a smaller one
// lets the claimed candidates complete and holds back new claims.
void resize_write_queue(WriteQueue& queue, std::size_t capacity);

struct TakenCandidate {
  std::size_t index = 0;
  ParsedCandidate result;
};
// The next result in candidate order, after waiting for it; none after the
// last candidate or once the queue is stopped (see `failure`).
std::optional<TakenCandidate> take_candidate(WriteQueue& queue);

// Hands a written projection back to be freed by a parse thread (freed
// here once no parse thread will claim again).
void release_candidate(WriteQueue& queue, FileProjection&& written);

}  // namespace index_build
