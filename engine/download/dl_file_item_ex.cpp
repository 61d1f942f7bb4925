/*
 * Keeps one download's progress in atomics that can be read at any moment, and its outcome in
 * plain fields that rely on the threads taking turns.
 */
#include "engine/download/dl_file_item_ex.h"

#include <utility>

namespace engine {

dl_file_item_ex::dl_file_item_ex(const dl_file_item& file,
                                 int kind,
                                 server_path path)
    : kind_(kind), server_path_(std::move(path)), file_(file) {}

dl_file_item_ex::~dl_file_item_ex() = default;

// The two loads are independent, so a new speed may come with an older byte count.
void dl_file_item_ex::get_progress(int64_t* speed, uint64_t* received) const {
  *speed = speed_.load(std::memory_order_relaxed);
  *received = received_.load(std::memory_order_relaxed);
}

void dl_file_item_ex::set_progress(int speed, uint64_t received) {
  speed_.store(speed, std::memory_order_relaxed);
  received_.store(received, std::memory_order_relaxed);
}

void dl_file_item_ex::mark() {
  if (marked_ == 0)
    marked_ = 1;
}

// The last two values come from the copied queue item.
dl_file_item_ex::result dl_file_item_ex::get_result() const {
  return {marked_, result_state_, result_code_, file_.lan_received,
          file_.content_hash};
}

void dl_file_item_ex::set_result(int state, int code) {
  result_state_ = state;
  result_code_ = code;
}

}  // namespace engine
