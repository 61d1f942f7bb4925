// Block ids of a download: the list of a file's block ids with its block
// size and the block arithmetic on it, the reference ids a source supplies
// and the check of computed ids against them, and the download's content id.
//
// Blocks are 4 MiB: block n covers [n × 4 MiB, (n + 1) × 4 MiB), cut at the
// file size once it is known. A block's id (bcid) and the file's content id
// (gcid) follow the one rule of common/crypto/block_signature.h: the bcid is
// the SHA-1 of the MD5s of the block's 4096-byte sub-blocks; the gcid is the
// one block's id, else the SHA-1 of the ids in block order, or twenty 0xFF
// bytes when there are none, so that it equals the id the cloud gives.
//
//   bcids_info ids(default_block_size(size));
//   ids.set_bcid(2, id2);
//   ids.set_bcid(0, id0);
//   uint8_t gcid[20];
//   compute_gcid(ids, gcid);  // over block 0, then block 2
//
// Thread-safety: plain values; one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/block_signature.h"
#include "common/values/range_queue.h"

namespace p2sp {

constexpr uint32_t kBcidSize = 20;

// The block size of a file of `file_size` bytes: 4194304 for every size.
uint32_t default_block_size(uint64_t file_size);

struct bcid_entry {
  uint32_t block = 0;
  uint8_t bcid[kBcidSize] = {};
};

// One sub-block of a block signature (its offset and length in the block and
// its MD5), as common/crypto/block_signature.h keeps it.
using subblock_entry = block_segment;

// A download's block signatures by block number, each in its stored form
// (block_signature::stored, the bytes of its ".sig" file): made on the block
// hasher's thread, so that the frame thread neither serializes nor frees the
// signature's tables.
using block_signature_map = std::map<uint32_t, std::string>;

class bcids_info {
 public:
  explicit bcids_info(uint32_t block_size = 0) : _block_size(block_size) {}

  void set_block_size(uint32_t size) { _block_size = size; }
  uint32_t block_size() const { return _block_size; }

  // Block `block`'s range, cut at `file_size` unless that is 0 (unknown).
  byte_range block_range(uint32_t block, uint64_t file_size) const;
  // The block holding `offset` (low 32 bits of the quotient). The block size
  // must be set.
  uint32_t block_index(uint64_t offset) const;

  // Appends without looking for an entry of that block.
  void add_bcid(uint32_t block, const uint8_t* bcid);
  // Overwrites the first entry of that block, or appends one.
  void set_bcid(uint32_t block, const uint8_t* bcid);
  // The 20 bytes of the first entry of that block, or null.
  const uint8_t* get_bcid(uint32_t block) const;
  // Removes every entry; the block size stays.
  void clear() { entries_.clear(); }
  // Keeps the entries `keep` answers true for, in their order.
  template <class Pred>
  void keep_if(Pred keep) {
    std::vector<bcid_entry> kept;
    for (const bcid_entry& e : entries_)
      if (keep(e))
        kept.push_back(e);
    entries_.swap(kept);
  }

  // The entries, sorted by block number first when `sort` is set.
  const std::vector<bcid_entry>& sorted(bool sort);
  const std::vector<bcid_entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // With a destination: sorts, then writes the 20-byte ids one after the
  // other into it. Either way answers entry count × 20.
  uint32_t serialize(uint8_t* destination);
  // Each entry in stored order into `other`: set_bcid when `replace`, else
  // add_bcid.
  void copy_into(bcids_info& other, bool replace) const;

 private:
  std::vector<bcid_entry> entries_;
  uint32_t _block_size;
};

// The ids a download's source supplied, which computed ids must match.
class reference_bcids {
 public:
  // Set true before a fill of kind 100 (the source supplied a list), false
  // before a fill of kind 0.
  void set_required(bool required) { required_ = required; }
  bool is_required() const { return required_; }
  // The i-th element's id becomes block i's (the elements' own block
  // numbers are not used); entries already held stay. Then kind and block
  // size are stored and the reference counts as not withdrawn.
  void fill(uint32_t kind,
            const bcid_entry* list,
            uint32_t count,
            uint32_t block_size);
  // The reference is withdrawn: cleared, and its ids dropped. "Required"
  // is the caller's to change.
  void mark_cleared();
  bool is_cleared() const { return cleared_; }
  bool has_bcids() const { return !bcids_.empty(); }
  uint32_t kind() const { return kind_; }
  const bcids_info& bcids() const { return bcids_; }

  // Each calculated entry in stored order goes to `matching` when the
  // reference holds the same 20 bytes for its block, else to `failing`.
  void compare(const bcids_info& calculated,
               bcids_info* failing,
               bcids_info* matching) const;

 private:
  uint32_t kind_ = 0;
  bcids_info bcids_;
  bool cleared_ = false;
  bool required_ = false;
};

// The bcid of `length` bytes at `data` (the empty string for none); with a
// signature given, its sub-blocks, weak checksums, id and block size field
// are filled too.
std::string compute_bcid(const void* data,
                         size_t length,
                         block_signature* signature);

// The content id over the list's ids in ascending block order (the list is
// sorted). `out` (20 bytes) is left as it was when no scratch memory can be
// had.
void compute_gcid(bcids_info& bcids, uint8_t* out);

}  // namespace p2sp
