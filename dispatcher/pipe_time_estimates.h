// How long a pipe would need to fetch a range: the estimates both range
// dispatchers choose pipes by. All times are milliseconds; 0xFFFFFFFF means
// no estimate is possible.
//
// With s the best current speed of the pipe's source (bytes per second),
// fetching n bytes takes t(n) = n × 1000 / s; every estimate is unknown when
// s is 0 or unknown. A connected pipe that keeps its request open, or that
// reads exactly at the range's start, fetches it in t(length); any other pipe
// pays a connect first (its last connect time, else its source's average;
// for HTTP and HTTPS sources at most 1000 ms). estimate_finish_time lets a
// connected pipe that reads before the range read on through the gap when
// that is quicker than reconnecting.
//
// A pipe in single-range mode of a server source never keeps its request:
// effective_keeps_request clears the flag for good before it is read.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"

namespace dispatcher {

class data_pipe_wrapper;

constexpr uint32_t kNoEstimate = 0xFFFFFFFFu;

bool effective_keeps_request(data_pipe_wrapper* pipe);
uint32_t expected_connect_time(data_pipe_wrapper* pipe);
uint32_t estimate_range_time(const byte_range& range, data_pipe_wrapper* pipe);
uint32_t estimate_finish_time(const byte_range& range, data_pipe_wrapper* pipe);
uint32_t estimate_length_time(uint64_t length, data_pipe_wrapper* pipe);
// A range the pipe has finished overlaps `range`.
bool overlaps_finished(data_pipe_wrapper* pipe, const byte_range& range);
// a before b: its source's best speed × use priority is larger; when either
// speed is unknown, by use priority alone.
bool by_resource_speed(data_pipe_wrapper* a, data_pipe_wrapper* b);
// Orders a list by by_resource_speed: the pipes whose source speed is known
// by speed × use priority, those whose speed is unknown by use priority, the
// two runs merged by use priority (the comparison of a known with an unknown
// speed). Equal pipes keep their order.
void sort_by_resource_speed(std::vector<data_pipe_wrapper*>* list);

}  // namespace dispatcher
