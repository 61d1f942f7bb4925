/*
 * Turns a source's best speed, a pipe's connect time and its read position into milliseconds, and
 * orders pipes by the speed and priority of their sources. Each estimate first asks for the
 * source's speed and gives up when there is none; otherwise it computes the transfer time and
 * decides whether a connect must be added. The estimates are not pure reads: asking whether a
 * request is kept can clear that flag on the pipe.
 */
#include "dispatcher/pipe_time_estimates.h"

#include <algorithm>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace {

// The best current speed of the pipe's source; 0 when unknown.
uint64_t source_speed(data_pipe_wrapper* pipe) {
  resource_wrapper* resource = pipe->resource();
  if (!resource)
    return 0;
  const uint32_t s = resource->best_speed();
  return s == kNoEstimate ? 0 : s;
}

// Caps at 0xFFFFFFFE, so that a very long but real time is never taken for the no-estimate mark.
uint32_t clamp_time(uint64_t ms) {
  return ms >= kNoEstimate ? kNoEstimate - 1 : static_cast<uint32_t>(ms);
}

uint32_t add_time(uint32_t a, uint64_t b) {
  if (a == kNoEstimate)
    return kNoEstimate;
  return clamp_time(uint64_t{a} + b);
}

uint32_t average_connect_time(data_pipe_wrapper* pipe) {
  return pipe->resource() ? pipe->resource()->average_connect_time()
                          : kNoEstimate;
}

}  // namespace

bool effective_keeps_request(data_pipe_wrapper* pipe) {
  if (pipe->_single_range_mode && pipe->resource() &&
      pipe->resource()->is_server())
    pipe->_keeps_request = false;
  return pipe->_keeps_request;
}

uint32_t expected_connect_time(data_pipe_wrapper* pipe) {
  uint32_t c = pipe->get_connect_time();
  if (c == kNoEstimate)
    c = average_connect_time(pipe);
  if (c != kNoEstimate && pipe->resource() && pipe->resource()->is_http_kind())
    c = std::min<uint32_t>(c, 1000);
  return c;
}

uint32_t estimate_range_time(const byte_range& range, data_pipe_wrapper* pipe) {
  const uint64_t s = source_speed(pipe);
  if (s == 0)
    return kNoEstimate;
  const uint64_t t = range.length * 1000 / s;
  // The order of the tests matters: a pipe that is not connected never reaches
  // effective_keeps_request, so its flag stays as it is.
  if (pipe->is_connected() &&
      (effective_keeps_request(pipe) || pipe->_cur_pos == range.position))
    return clamp_time(t);
  return add_time(expected_connect_time(pipe), t);
}

uint32_t estimate_length_time(uint64_t length, data_pipe_wrapper* pipe) {
  const uint64_t s = source_speed(pipe);
  if (s == 0)
    return kNoEstimate;
  const uint64_t t = length * 1000 / s;
  if (pipe->is_connected() && effective_keeps_request(pipe))
    return clamp_time(t);
  // Without a position only a kept request can save the connect, and the source's average is used
  // uncapped, not the pipe's own time.
  return add_time(average_connect_time(pipe), t);
}

uint32_t estimate_finish_time(const byte_range& range,
                              data_pipe_wrapper* pipe) {
  const uint64_t s = source_speed(pipe);
  if (s == 0)
    return kNoEstimate;
  // Unlike expected_connect_time this applies no 1000 ms cap: an HTTP pipe that last took 2500 ms
  // is charged all 2500 here.
  uint32_t c = pipe->get_connect_time();
  if (c == kNoEstimate)
    c = average_connect_time(pipe);
  const uint64_t t = range.length * 1000 / s;
  if (!pipe->is_connected())
    return add_time(c, t);
  if (effective_keeps_request(pipe) || pipe->_cur_pos == range.position)
    return clamp_time(t);
  const uint32_t reconnect = add_time(c, t);
  if (c == kNoEstimate)
    return kNoEstimate;
  if (range.position > pipe->_cur_pos) {
    // Reading on costs the gap plus the range: from 1000 to a range 1200..1700 at 1000 bytes per
    // second is 700 ms.
    const uint64_t read_on = (range.end() - pipe->_cur_pos) * 1000 / s;
    return std::min<uint32_t>(reconnect, clamp_time(read_on));
  }
  return reconnect;
}

bool overlaps_finished(data_pipe_wrapper* pipe, const byte_range& range) {
  return pipe->_finished_ranges.intersects(range);
}

// Both pipes must have a resource. The product is taken in 64 bits because it can exceed 32.
bool by_resource_speed(data_pipe_wrapper* a, data_pipe_wrapper* b) {
  resource_wrapper* ra = a->resource();
  resource_wrapper* rb = b->resource();
  const uint32_t sa = ra->best_speed();
  const uint32_t sb = rb->best_speed();
  if (sa == kNoEstimate || sb == kNoEstimate)
    return ra->use_priority() > rb->use_priority();
  return uint64_t{sa} * ra->use_priority() > uint64_t{sb} * rb->use_priority();
}

void sort_by_resource_speed(std::vector<data_pipe_wrapper*>* list) {
  // Mixed speeds can form a cycle, which std::stable_sort does not allow: with speed × priority A
  // = 100 × 1, B = 1 × 50 and U of unknown speed and priority 10, A precedes B, B precedes U and U
  // precedes A. Within one run the comparison is consistent.
  std::vector<data_pipe_wrapper*> known, unknown;
  for (data_pipe_wrapper* p : *list)
    (p->resource()->best_speed() == kNoEstimate ? unknown : known).push_back(p);
  std::stable_sort(known.begin(), known.end(), by_resource_speed);
  std::stable_sort(unknown.begin(), unknown.end(), by_resource_speed);
  list->clear();
  size_t k = 0, u = 0;
  while (k < known.size() || u < unknown.size()) {
    // On a tie between the runs the known pipe goes first.
    if (u == unknown.size() ||
        (k < known.size() && !by_resource_speed(unknown[u], known[k])))
      list->push_back(known[k++]);
    else
      list->push_back(unknown[u++]);
  }
}

}  // namespace dispatcher
