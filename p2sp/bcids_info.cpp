/*
 * Keeps block ids in a flat list that is searched from the front and put in block order only when
 * its bytes are needed. The reference check looks each computed id up in such a list, and
 * compute_gcid calls serialize twice, first for the length and then for the bytes; the second call
 * reorders the caller's list. Pointers from get_bcid point into the list's storage, so adding,
 * sorting or clearing can invalidate them.
 */
#include "p2sp/bcids_info.h"

#include <algorithm>
#include <cstring>

#include "common/base/heap.h"
#include "common/base/vexal_assert.h"

namespace p2sp {

uint32_t default_block_size(uint64_t) {
  return 4194304;
}

byte_range bcids_info::block_range(uint32_t block, uint64_t file_size) const {
  // Widened before multiplying: block 1024 of 4 MiB starts at 4294967296, which 32 bits cannot
  // hold.
  const uint64_t position = static_cast<uint64_t>(block) * _block_size;
  uint64_t length = _block_size;
  // In a 10 MiB file block 2 starts at 8 MiB and is cut to 2 MiB; block 3 starts at 12 MiB, past
  // the end, and gets length 0 instead of a wrapped difference.
  if (file_size != 0 && position + length > file_size)
    length = file_size > position ? file_size - position : 0;
  return byte_range(position, length);
}

uint32_t bcids_info::block_index(uint64_t offset) const {
  // The name and number are literals that the death test matches in the message, so they stay as
  // they are when this code moves.
  if (_block_size == 0)
    vexal_assert_fail("_block_size != 0", "vexal_assert", "bcids_info", 132);
  return static_cast<uint32_t>(offset / _block_size);
}

void bcids_info::add_bcid(uint32_t block, const uint8_t* bcid) {
  bcid_entry e;
  e.block = block;
  std::memcpy(e.bcid, bcid, kBcidSize);
  entries_.push_back(e);
}

void bcids_info::set_bcid(uint32_t block, const uint8_t* bcid) {
  for (bcid_entry& e : entries_) {
    if (e.block == block) {
      std::memcpy(e.bcid, bcid, kBcidSize);
      return;
    }
  }
  add_bcid(block, bcid);
}

const uint8_t* bcids_info::get_bcid(uint32_t block) const {
  for (const bcid_entry& e : entries_) {
    if (e.block == block)
      return e.bcid;
  }
  return nullptr;
}

const std::vector<bcid_entry>& bcids_info::sorted(bool sort) {
  if (sort) {
    // std::sort is not stable: entries sharing a block number, which add_bcid can create, may end
    // in either order.
    std::sort(entries_.begin(), entries_.end(),
              [](const bcid_entry& a, const bcid_entry& b) {
                return a.block < b.block;
              });
  }
  return entries_;
}

uint32_t bcids_info::serialize(uint8_t* destination) {
  const uint32_t length = static_cast<uint32_t>(entries_.size() * kBcidSize);
  // A null destination only asks for the size and leaves the entries' order alone: 3 entries
  // answer 60.
  if (!destination)
    return length;
  sorted(true);
  for (size_t i = 0; i < entries_.size(); ++i)
    std::memcpy(destination + i * kBcidSize, entries_[i].bcid, kBcidSize);
  return length;
}

void bcids_info::copy_into(bcids_info& other, bool replace) const {
  // `other` must be a different list, since add_bcid may reallocate the vector being walked here.
  for (const bcid_entry& e : entries_) {
    if (replace)
      other.set_bcid(e.block, e.bcid);
    else
      other.add_bcid(e.block, e.bcid);
  }
}

void reference_bcids::fill(uint32_t kind,
                           const bcid_entry* list,
                           uint32_t count,
                           uint32_t block_size) {
  // A null list adds nothing, yet the fields below are still set. As get_bcid answers the first
  // entry, ids from an earlier fill stay in force until mark_cleared.
  for (uint32_t i = 0; list && i < count; ++i)
    bcids_.add_bcid(i, list[i].bcid);
  kind_ = kind;
  bcids_.set_block_size(block_size);
  cleared_ = false;
}

void reference_bcids::mark_cleared() {
  cleared_ = true;
  bcids_.clear();
}

void reference_bcids::compare(const bcids_info& calculated,
                              bcids_info* failing,
                              bcids_info* matching) const {
  for (const bcid_entry& e : calculated.entries()) {
    const uint8_t* reference = bcids_.get_bcid(e.block);
    if (reference && std::memcmp(reference, e.bcid, kBcidSize) == 0)
      matching->add_bcid(e.block, e.bcid);
    else
      failing->add_bcid(e.block, e.bcid);
  }
}

std::string compute_bcid(const void* data,
                         size_t length,
                         block_signature* signature) {
  return compute_block_signature(data, length, signature);
}

void compute_gcid(bcids_info& bcids, uint8_t* out) {
  const uint32_t length = bcids.serialize(nullptr);
  // At least one byte is requested, so an empty list does not depend on how a zero-size request is
  // answered.
  auto* scratch = static_cast<uint8_t*>(
      heap_alloc(static_cast<int32_t>(std::max<uint32_t>(length, 1))));
  if (!scratch)
    return;
  bcids.serialize(scratch);
  const std::string id = content_id_of_blocks(
      std::string(reinterpret_cast<const char*>(scratch), length));
  heap_free(scratch);
  std::memcpy(out, id.data(), kBcidSize);
}

}  // namespace p2sp
