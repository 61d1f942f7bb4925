/*
 * Presents the upload dispatcher through signed numbers and SyncFileDetails entries. The calls
 * pass straight to the one dispatcher given at construction, and no state is kept here besides
 * that pointer, so the dispatcher must outlive this object. Unsigned totals and speeds are capped
 * on the way out, while list items are gathered in a temporary map and then converted one by one.
 */
#include "engine/upload/upload_dispatcher_side.h"

#include <algorithm>
#include <map>

#include "engine/upload/upload_dispatcher.h"

namespace engine {

upload_dispatcher_side::upload_dispatcher_side(upload_dispatcher* uploads)
    : uploads_(uploads) {}

uint32_t upload_dispatcher_side::upload_file_count() const {
  return uploads_->count_records();
}

int64_t upload_dispatcher_side::upload_bytes_left() const {
  const uint64_t left = uploads_->remaining_bytes();
  // A plain cast could turn a value above INT64_MAX negative; the cap reports the largest signed
  // value instead.
  return left > INT64_MAX ? INT64_MAX : static_cast<int64_t>(left);
}

int64_t upload_dispatcher_side::upload_speed() const {
  const uint64_t speed = uploads_->upload_speed();
  return speed > INT64_MAX ? INT64_MAX : static_cast<int64_t>(speed);
}

uint32_t upload_dispatcher_side::upload_count_in_state(uint32_t state) const {
  return uploads_->count_in_state(state);
}

bool upload_dispatcher_side::upload_capacity_exhausted() const {
  return uploads_->is_space_short();
}

// Adds to whatever out already holds: a key that is present keeps its old details, and the limit
// applies to the upload items alone.
void upload_dispatcher_side::add_upload_items(sync_file_map* out,
                                              uint32_t limit) {
  std::map<std::u16string, upload_transfer_item> items;
  uploads_->fill_transfer_list(&items, limit);
  for (const auto& [key, item] : items) {
    SyncFileDetails details{};
    details.status = item.kind;
    // Long paths are cut to kPathChars, and the terminator goes at index n, so details.path needs
    // room for kPathChars + 1 characters. The map key keeps the full path.
    const size_t n =
        std::min(item.local_path.size(), upload_transfer_item::kPathChars);
    std::copy_n(item.local_path.data(), n, details.path);
    details.path[n] = 0;
    details.total_size = static_cast<int64_t>(item.size);
    details.transferred_size = static_cast<int64_t>(item.bytes_done);
    details.speed = static_cast<int64_t>(item.speed);
    out->emplace(key, details);
  }
}

void upload_dispatcher_side::start_upload_timers() {
  uploads_->start();
}

void upload_dispatcher_side::pause_uploads() {
  uploads_->pause();
}

void upload_dispatcher_side::stop_uploads() {
  uploads_->stop();
}

bool upload_dispatcher_side::large_upload_running() const {
  return uploads_->has_uploading_at_least(kLargeUpload);
}

bool upload_dispatcher_side::holds_queued(const server_path& path,
                                          const std::string& content,
                                          const std::string& action_id) const {
  return uploads_->holds_queued(path, content, action_id);
}

}  // namespace engine
