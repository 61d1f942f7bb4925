/*
 * Joins size and time without a separator, so the text cannot be split back.
 */
#include "engine/database/import_file_item.h"

namespace engine {

import_file_item::~import_file_item() = default;

std::string make_tar_size_mtime(int64_t size, int64_t mtime_us_since_1601) {
  return std::to_string(size) + std::to_string(mtime_us_since_1601);
}

}  // namespace engine
