// task_status: the status record of one download task, which callers read
// through the task object: its public state, content id, finished event,
// error information, effective URL, and the file information and source
// table that share its lock.
//
// Public states: 10 not started or stopped, 0 started, 1 while the data file
// is being made, 2 downloading, 11 completed, 12 failed.
//
// Thread-safety: `lock` guards the URL text here and every field of `file`
// and `sources` (their own accessors take it). The numeric fields are written
// on the frame thread by the task's controller and read by the task object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/com_utility/mutex.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/task_file_info.h"
#include "platform/sync/event.h"

namespace p2sp {

// Why a task failed; all 0 until something is recorded.
class error_info {
 public:
  virtual ~error_info() = default;

  // The first recorded cause: a source's error code, 6 (an empty answer or an
  // HTML page below the reasonable size), 7 (an answer whose size cannot be
  // accepted), else 5 (the origin delivered bytes) or 3 (it delivered none).
  std::atomic<int32_t> kind{0};
  // 1 one source, 5 one source of an origin-only task, 2 several sources and
  // none delivered, 4 several and one delivered, 3 correction gave up.
  std::atomic<int32_t> source_kind{0};
  std::atomic<int32_t> code{0};
  int32_t correction_count = 0;
  uint8_t correction_flag = 0;
};

// The single words callers read on their own threads (state, the error
// information, the flags, the origin byte count) are atomic; the frame
// thread alone writes them.
class task_status {
 public:
  task_status();
  virtual ~task_status() = default;

  void set_url_text(const std::string& text);
  std::string get_url_text();

  // Declared first: `file` and `sources` are bound to it.
  mutex lock;

  std::atomic<int32_t> state{10};
  std::atomic<uint8_t> has_content_id{0};
  uint8_t content_id[20] = {};
  // Manual reset, not signalled at first; set when the task ends.
  platform::event finished_event{platform::event::manual_reset};
  std::atomic<uint8_t> data_started{0};
  std::atomic<uint8_t> origin_accepts_ranges{1};
  uint32_t progress = 0;
  std::atomic<uint64_t> origin_bytes{0};
  task_file_info file;
  resource_info_set sources;
  error_info error;

 private:
  std::string url_text_;  // guarded by lock
};

}  // namespace p2sp
