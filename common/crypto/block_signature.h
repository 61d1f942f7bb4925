// Block ids, content ids and block signatures: the one definition the
// engine and the download manager share, the service's own.
//
// A block of file data (at most 4 MiB) is named by a 20-byte block id: the
// block is cut into 4096-byte segments from its start (the last one takes the
// rest, 1 to 4096 bytes), each segment is digested with MD5, and the id is the
// SHA-1 of those 16-byte digests concatenated in segment order. The same pass
// can fill the block's signature: each distinct segment content once (its MD5,
// offset and length; a repeated content keeps its first segment) and the set
// of the segments' weak rolling checksums (common/checksum.h), so that a
// reader can find the block's segments again inside other data.
//
// Stored form (serialize), all integers 32-bit little-endian:
//   payload length (counted from the end of this word)
//   block size (4194304)
//   block id: length (20), the bytes
//   segment count; per segment: MD5 length (16), the MD5, offset, length
//   checksum count; per checksum: the value
// Every item begins at a multiple of 4 bytes from the start of the payload
// (the gap after a string's bytes is zeros); nothing follows the last item.
// Segments and checksums follow their containers' order, which readers must
// not rely on. A block of one 4096-byte segment is stored in 72 bytes.
//
// A file's content id is named by its 4 MiB blocks' ids in block order: the
// one block's id, else the SHA-1 of all the ids concatenated; a file of no
// blocks has the content id of twenty 0xFF bytes (what the journal keeps for
// an empty file).
//
// Thread-safety: plain values and pure functions; a content_id_builder is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct block_segment {
  int offset = 0;  // in the block
  int length = 0;
  std::string md5;  // 16 raw bytes
};

struct block_signature {
  static constexpr int kNominalBlockSize = 0x400000;
  static constexpr size_t kSegmentSize = 4096;

  std::string block_id;  // 20 raw bytes
  int block_size = kNominalBlockSize;
  std::unordered_map<std::string, block_segment> segments;  // by MD5
  std::unordered_set<uint32_t> weak_sums;

  // The stored form in a buffer from platform::block_alloc, which the caller
  // frees with platform::block_free. False, with *buffer null and *length 0,
  // when the allocator has no memory.
  bool serialize(void** buffer, uint32_t* length) const;
  // The same stored form as a string.
  std::string stored() const;
};

// The block id of a block from its segments' MD5 digests (16 bytes each,
// in segment order, `length` bytes in all): their SHA-1.
std::string block_id_of_segment_digests(const void* digests, size_t length);

// The block id of `length` bytes at `data`, or the empty string for length 0.
// With `signature` given (and length above 0) also adds the block's segments
// and checksums to it and sets its id and block size; an empty block leaves
// it untouched.
std::string compute_block_signature(const void* data,
                                    size_t length,
                                    block_signature* signature);

// The stored form of the signature of `length` bytes at `data`, the same
// bytes as compute_block_signature's signature's stored(), made without
// keeping the tables (a block hasher that only stores signatures); *block_id
// (when given) receives the block id. Empty for length 0.
std::string stored_block_signature(const void* data,
                                   size_t length,
                                   std::string* block_id);

// How many segments the MD5 digests take side by side on this processor:
// 8 with AVX2, else 1 (one after another). Every width
// gives the same digests; limit_segment_digest_width lowers it for this
// process (tests compare each width with the one-by-one digest; 0 lifts the
// limit).
size_t segment_digest_width();
void limit_segment_digest_width(size_t lanes);

// The MD5 digests of `count` whole segments (kSegmentSize bytes each) that
// follow each other from `data`, 16 bytes each to `digests` in segment
// order: as many side by side as segment_digest_width allows, the rest one
// by one, the same digests either way.
void md5_of_whole_segments(const void* data, size_t count, uint8_t* digests);

// The content id of data cut into 4 MiB blocks from its start, given its
// block ids (20 raw bytes each) concatenated in order: the one block's id, or
// the SHA-1 of them all; twenty 0xFF bytes for no blocks.
std::string content_id_of_blocks(const std::string& block_ids);

// The content id of data that arrives in pieces, without holding it: data
// cut into blocks of 4 MiB from its start, each named by its block id; the
// content id is the one block's id, or the SHA-1 of all block ids in order.
// Optionally hands each block's signature on as soon as the block is whole,
// so that only one block's signature is held at a time.
class content_id_builder {
 public:
  static constexpr size_t kBlockSize = block_signature::kNominalBlockSize;
  // `index` counts blocks from 0.
  using block_done = std::function<void(size_t index, const block_signature&)>;

  explicit content_id_builder(block_done on_block = nullptr);

  void add(const void* data, size_t length);
  // The content id (20 raw bytes), or the empty string when nothing was
  // added (no data is not a file the service named); the last block's
  // signature is handed on first. Ends the builder.
  std::string finish();

 private:
  void segment(const uint8_t* data, size_t length);
  // A segment whose MD5 is known.
  void digested(const uint8_t* data, size_t length, const uint8_t* digest);
  void end_block();

  block_done on_block_;
  std::string carry_;    // the start of a segment not yet whole
  std::string digests_;  // the current block's segment digests
  size_t in_block_ = 0;  // bytes of the current block digested
  size_t blocks_ = 0;
  std::string block_ids_;
  block_signature signature_;
};
