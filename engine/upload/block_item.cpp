#include "engine/upload/block_item.h"

namespace engine {

block_item::~block_item() = default;

void block_item::set_data(const void* bytes, size_t length) {
  if (!bytes || length == 0) {
    data_.clear();
    return;
  }
  data_.assign(static_cast<const char*>(bytes), length);
}

}  // namespace engine
