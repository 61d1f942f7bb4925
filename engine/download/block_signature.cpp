/*
 * Computes content ids and block signatures, and stores a signature as bytes. Data is cut into
 * fixed segments; the MD5 digests of a block's segments are joined and hashed with SHA-1 into the
 * block id, and the joined block ids are hashed again into the content id.
 * compute_block_signature() does one block held in memory, while content_id_builder does a stream:
 * add() as often as needed, then finish() once. The builder collects signatures only when it was
 * given a callback.
 */
#include "engine/download/block_signature.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/crypto/checksum.h"
#include "common/crypto/md5.h"
#include "common/crypto/sha1.h"
#include "platform/alloc/blockheap.h"

namespace engine {

namespace {

// Appends the stored items: 32-bit little-endian numbers and length-prefixed
// strings, each at a 4-byte aligned offset of the payload, which starts after
// the length word that finish() fills in.
class signature_writer {
 public:
  signature_writer() : out_(4, '\0') {}

  void u32(uint32_t v) {
    // Padding goes before a number, not after a string. A 5-byte string whose length word is at 4
    // fills 8 to 12, so the next number starts at 16.
    while (out_.size() % 4 != 0)
      out_.push_back('\0');
    for (int i = 0; i < 4; ++i)
      out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void bytes(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  const std::string& finish() {
    // The length word does not count itself: 40 bytes in all give a payload of 36. Nothing may be
    // appended after this.
    const uint32_t payload = static_cast<uint32_t>(out_.size() - 4);
    for (int i = 0; i < 4; ++i)
      out_[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
    return out_;
  }

 private:
  std::string out_;  // the length word is 4 bytes, so payload offsets and
                     // offsets in out_ agree modulo 4
};

}  // namespace

// On success the caller owns the buffer, which comes from block_alloc, and the length includes the
// leading length word. On failure the buffer is null and the length 0.
bool block_signature::serialize(void** buffer, uint32_t* length) const {
  signature_writer w;
  w.u32(static_cast<uint32_t>(block_size));
  w.bytes(block_id);
  // Each list is preceded by its count, which tells a reader where it ends.
  w.u32(static_cast<uint32_t>(segments.size()));
  for (const auto& [md5, segment] : segments) {
    w.bytes(md5);
    w.u32(static_cast<uint32_t>(segment.offset));
    w.u32(static_cast<uint32_t>(segment.length));
  }
  w.u32(static_cast<uint32_t>(weak_sums.size()));
  for (uint32_t sum : weak_sums)
    w.u32(sum);
  const std::string& stored = w.finish();

  *buffer = platform::block_alloc(static_cast<uint32_t>(stored.size()));
  if (!*buffer) {
    *length = 0;
    return false;
  }
  std::memcpy(*buffer, stored.data(), stored.size());
  *length = static_cast<uint32_t>(stored.size());
  return true;
}

// Empty data gives an empty id and leaves the signature untouched. Otherwise segments and weak
// sums are added to what the signature already holds, so pass a fresh one.
std::string compute_block_signature(const void* data,
                                    size_t length,
                                    block_signature* signature) {
  if (length == 0)
    return std::string();
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Rounds up, so two segments and one byte make 3, the last being 1 byte long.
  const size_t count = (length + block_signature::kSegmentSize - 1) /
                       block_signature::kSegmentSize;
  // All segment digests in one allocation, then one SHA-1 over them.
  std::string digests(count * md5_context::digest_size, '\0');
  md5_context md5;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * block_signature::kSegmentSize;
    const size_t size =
        std::min(block_signature::kSegmentSize, length - offset);
    auto* digest =
        reinterpret_cast<uint8_t*>(&digests[i * md5_context::digest_size]);
    // One context serves all segments, which relies on final() leaving it ready for new data.
    md5.update(bytes + offset, size);
    md5.final(digest);
    if (signature) {
      signature->weak_sums.insert(rolling_checksum(bytes + offset, size));
      std::string key(reinterpret_cast<const char*>(digest),
                      md5_context::digest_size);
      // emplace keeps the first segment of a repeated content.
      signature->segments.emplace(
          key,
          block_segment{static_cast<int>(offset), static_cast<int>(size), key});
    }
  }
  uint8_t id[sha1_context::digest_size];
  sha1_context sha1;
  sha1.update(digests.data(), digests.size());
  sha1.final(id);
  std::string block_id(reinterpret_cast<const char*>(id), sizeof(id));
  if (signature) {
    signature->block_id = block_id;
    // The nominal size is stored even when the data is shorter.
    signature->block_size = block_signature::kNominalBlockSize;
  }
  return block_id;
}

content_id_builder::content_id_builder(block_done on_block)
    : on_block_(std::move(on_block)) {}

// Pieces may have any length; between calls carry_ holds less than one segment. Half a segment
// followed by one and a half fills the carry first, then hashes the rest directly.
void content_id_builder::add(const void* data, size_t length) {
  const auto* at = static_cast<const uint8_t*>(data);
  constexpr size_t kSegment = block_signature::kSegmentSize;
  while (length) {
    // Whole segments straight from the caller's bytes; only a segment cut
    // between two pieces is gathered first.
    if (carry_.empty() && length >= kSegment) {
      segment(at, kSegment);
      at += kSegment;
      length -= kSegment;
      continue;
    }
    const size_t take = std::min(kSegment - carry_.size(), length);
    carry_.append(reinterpret_cast<const char*>(at), take);
    at += take;
    length -= take;
    if (carry_.size() == kSegment) {
      segment(reinterpret_cast<const uint8_t*>(carry_.data()), kSegment);
      carry_.clear();
    }
  }
}

// Only finish() may pass a short segment, as the last one. Offsets recorded here count from the
// start of the block, not of the content.
void content_id_builder::segment(const uint8_t* data, size_t length) {
  uint8_t digest[md5_context::digest_size];
  md5_context md5;
  md5.update(data, length);
  md5.final(digest);
  digests_.append(reinterpret_cast<const char*>(digest), sizeof(digest));
  if (on_block_) {
    signature_.weak_sums.insert(rolling_checksum(data, length));
    std::string key(reinterpret_cast<const char*>(digest), sizeof(digest));
    signature_.segments.emplace(key,
                                block_segment{static_cast<int>(in_block_),
                                              static_cast<int>(length), key});
  }
  in_block_ += length;
  // The equality is met only if the block size is a multiple of the segment size; otherwise the
  // count would step over it.
  if (in_block_ == kBlockSize)
    end_block();
}

void content_id_builder::end_block() {
  // Content that ends exactly on a block boundary had its last block closed by segment(), so the
  // call from finish() must not add an empty one.
  if (!in_block_)
    return;
  uint8_t id[sha1_context::digest_size];
  sha1_context sha1;
  sha1.update(digests_.data(), digests_.size());
  sha1.final(id);
  block_ids_.append(reinterpret_cast<const char*>(id), sizeof(id));
  if (on_block_) {
    signature_.block_id.assign(reinterpret_cast<const char*>(id), sizeof(id));
    signature_.block_size = block_signature::kNominalBlockSize;
    // Called before the count moves on and the signature is cleared, so the callback gets the
    // number and data of the block just closed.
    on_block_(blocks_, signature_);
    signature_ = block_signature();
  }
  digests_.clear();
  in_block_ = 0;
  ++blocks_;
}

std::string content_id_builder::finish() {
  // The leftover bytes must be hashed before the block is closed, or they would be missing from
  // its id.
  if (!carry_.empty()) {
    segment(reinterpret_cast<const uint8_t*>(carry_.data()), carry_.size());
    carry_.clear();
  }
  end_block();
  return content_id_of_blocks(block_ids_);
}

std::string content_id_of_blocks(const std::string& block_ids) {
  // A single 20-byte block id is the content id itself, and no blocks give an empty one; two ids,
  // 40 bytes, are hashed down to 20.
  if (block_ids.size() <= sha1_context::digest_size)
    return block_ids;
  uint8_t id[sha1_context::digest_size];
  sha1_context sha1;
  sha1.update(block_ids.data(), block_ids.size());
  sha1.final(id);
  return std::string(reinterpret_cast<const char*>(id), sizeof(id));
}

}  // namespace engine
