/*
 * Counts references to a block's hashing result and turns a finished hashing record into the block
 * list that the journal keeps.
 */
#include "engine/upload/hash_info.h"

#include <algorithm>

#include "engine/database/path_key.h"

namespace engine {

uint32_t HashInfo::BlockHash::AddRef() {
  // Relaxed order is enough: the caller already holds the object or has just made it, and taking a
  // reference publishes no data.
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t HashInfo::BlockHash::Release() {
  // acq_rel: every write a holder made before letting go happens before the
  // deletion on whichever thread drops the last reference.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0)
    delete this;
  return left;
}

HashInfo::BlockHash::~BlockHash() = default;

HashInfo::HashInfo(const HashInfo& other) {
  *this = other;
}

HashInfo& HashInfo::operator=(const HashInfo& other) {
  if (this == &other)
    return *this;
  control.store(other.control.load());
  running.store(other.running.load());
  result = other.result;
  path = other.path;
  second_path = other.second_path;
  base_folder = other.base_folder;
  path_hash = other.path_hash;
  action_id = other.action_id;
  gcid = other.gcid;
  file_md5 = other.file_md5;
  // Copies the references, so both records share the same BlockHash objects.
  blocks = other.blocks;
  size = other.size;
  kind = other.kind;
  intake = other.intake;
  return *this;
}

std::vector<block_base> block_list_from_hash_info(const HashInfo& info) {
  std::vector<block_base> blocks;
  blocks.reserve(info.blocks.size());
  for (size_t i = 0; i < info.blocks.size(); ++i) {
    // In a 5 MiB file, block 1 starts at 4 MiB and is 1 MiB long.
    const block_span span =
        block_range(static_cast<int64_t>(info.size), static_cast<uint32_t>(i));
    block_base block;
    block.set_index(static_cast<int32_t>(i));
    block.set_progress(0);
    block.set_hash(info.blocks[i]->gcid);
    block.set_md5(info.blocks[i]->md5);
    // A negative length becomes 0, since the cast to unsigned would turn -1 into a huge range.
    block.set_range(
        byte_range(static_cast<uint64_t>(span.offset),
                   static_cast<uint64_t>(std::max<int64_t>(span.length, 0))));
    blocks.push_back(block);
  }
  return blocks;
}

}  // namespace engine
