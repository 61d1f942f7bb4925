/*
 * Both setters replace the shared string rather than edit it, so earlier copies keep their bytes;
 * no data is held as a null pointer.
 */
#include "engine/upload/block_item.h"

#include <utility>

namespace engine {

block_item::~block_item() = default;

void block_item::set_data(const void* bytes, size_t length) {
  if (!bytes || length == 0) {
    data_.reset();
    return;
  }
  set_data(std::string(static_cast<const char*>(bytes), length));
}

void block_item::set_data(std::string bytes) {
  if (bytes.empty())
    data_.reset();
  else
    data_ = std::make_shared<const std::string>(std::move(bytes));
}

const std::string& block_item::get_data() const {
  // Static, so the returned reference outlives the call.
  static const std::string empty;
  return data_ ? *data_ : empty;
}

}  // namespace engine
