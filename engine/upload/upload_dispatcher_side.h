// upload_dispatcher_side: the sync dispatcher's questions about uploads,
// answered by the upload dispatcher; the engine's dispatcher_links forward
// their upload questions here.
//
// Thread-safety: sync thread only, as both dispatchers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dispatcher/dispatcher_links.h"

namespace engine {

class upload_dispatcher;

class upload_dispatcher_side {
 public:
  static constexpr uint64_t kLargeUpload = 1024 * 1024;

  explicit upload_dispatcher_side(upload_dispatcher* uploads);

  uint32_t upload_file_count() const;
  int64_t upload_bytes_left() const;
  int64_t upload_speed() const;
  // Records in `state` (the dispatcher asks for read errors, 32).
  uint32_t upload_count_in_state(uint32_t state) const;
  bool upload_capacity_exhausted() const;
  // The queue as transfer-panel records, keyed by local path.
  void add_upload_items(sync_file_map* out, uint32_t limit);
  void start_upload_timers();
  void pause_uploads();
  void stop_uploads();
  bool large_upload_running() const;
  // Whether `path` is queued with the content `content` of the change
  // `action_id` (upload_dispatcher::holds_queued).
  bool holds_queued(const server_path& path,
                    const std::string& content,
                    const std::string& action_id) const;

 private:
  upload_dispatcher* uploads_;
};

}  // namespace engine
