/*
 * Starts a pipe's timers and passes the dispatcher's ranges on to change_ranges, shifted to the
 * pipe's window where it has an offset.
 */
#include "p2sp/p2sp_data_pipe.h"

#include "common/base/vexal_assert.h"

namespace p2sp {

p2sp_data_pipe::p2sp_data_pipe(asyn_message_handler* owner) : owner_(owner) {
  prepare_timers();
}

p2sp_data_pipe::~p2sp_data_pipe() {
  _can_download_ranges.clear();
  _assigned_ranges.clear();
  _finished_ranges.clear();
}

void p2sp_data_pipe::set_dispatch_ranges(
    const std::vector<byte_range>& ranges) {
  const uint64_t offset = _dispatch_info.offset;
  if (offset == 0 || ranges.empty()) {
    change_ranges(ranges);
    return;
  }
  std::vector<byte_range> mine;
  mine.reserve(ranges.size());
  for (const byte_range& r : ranges) {
    const uint64_t pos = r.position;
    VEXAL_ASSERT(_dispatch_info.offset <= pos);
    // With a window offset of 1000, a range at 1500 moves to 500 and keeps its length.
    mine.emplace_back(pos - offset, r.length);
  }
  change_ranges(mine);
}

}  // namespace p2sp
