// Short texts of range sets and segment maps, so that the range dispatcher
// tests compare whole results at a glance:
//
//   ranges({{0, 100}, {200, 100}})
//                   the set of the listed ranges
//   ranges_text(q)  "[0,100) [200,300)"; an open range "[500,...)"
//   map_text(m, names)
//                   "0F 100 150P 200EPQ 1000": each key, then F when the
//                   segment is finished, E when it is an error segment, then
//                   the names of the pipes it lists, in order ("?" for a pipe
//                   without a name).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/values/range_queue.h"
#include "dispatcher/segment_map.h"

namespace dispatcher {

namespace dispatch_test {

std::string ranges_text(const range_queue& q);
// The set of the listed ranges.
range_queue ranges(const std::vector<byte_range>& list);
std::string map_text(
    const segment_map& map,
    const std::map<const data_pipe_wrapper*, std::string>& names);

}  // namespace dispatch_test

}  // namespace dispatcher
