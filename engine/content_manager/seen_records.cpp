/*
 * Remembers digests of settled journal records, so that a cloud entry listed again can be
 * recognised as unchanged without reading its record. begin opens a round and starts noting the
 * keys written; the caller turns records into digests with keep and hands them to complete with
 * the round's number. unchanged then needs a matching path and image and a key not written since
 * begin. Dropping ends the round, and a late complete for it is ignored.
 */
#include "engine/content_manager/seen_records.h"

#include <algorithm>
#include <functional>

#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"

namespace engine {

namespace {

struct fnv {
  uint64_t h = 14695981039346656037ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  }
  // Feeds eight bytes, lowest first, whatever the value, so numbers take a fixed width in the
  // hash.
  void number(uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8)
      byte(static_cast<uint8_t>(v));
  }
};

uint64_t path_digest(std::u16string_view path) {
  return std::hash<std::u16string_view>{}(path);
}

uint64_t key_digest(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

// A content id as the update's hand-over compares it: 20 raw bytes as their
// 40 lower-case digits, any other text as it is.
void content_text(fnv& f, std::string_view id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (id.size() == 20) {
    // The length fed is that of the digits, not of the raw bytes, so both spellings of an id give
    // the same hash. A byte 0xA7 is fed as 'a' and then '7'.
    f.number(40);
    for (char c : id) {
      const auto b = static_cast<uint8_t>(c);
      f.byte(static_cast<uint8_t>(kDigits[b >> 4]));
      f.byte(static_cast<uint8_t>(kDigits[b & 15]));
    }
    return;
  }
  f.number(id.size());
  for (char c : id)
    f.byte(static_cast<uint8_t>(c));
}

uint64_t image_of(std::u16string_view path,
                  bool is_dir,
                  int64_t size,
                  std::string_view content_id,
                  int64_t namespace_id) {
  fnv f;
  // The length goes in ahead of the text, so the end of the path cannot blur into the fields after
  // it.
  f.number(path.size());
  for (char16_t c : path) {
    f.byte(static_cast<uint8_t>(c));
    f.byte(static_cast<uint8_t>(c >> 8));
  }
  f.byte(is_dir ? 1 : 0);
  f.number(static_cast<uint64_t>(namespace_id));
  // A folder's image leaves out size and content id, so differences there do not make it look
  // changed.
  if (!is_dir) {
    f.number(static_cast<uint64_t>(size));
    content_text(f, content_id);
  }
  // 0 is kept free to mean "no image", which unchanged answers with false.
  return f.h != 0 ? f.h : 1;
}

}  // namespace

uint64_t seen_records::listed_image(std::u16string_view path,
                                    bool is_dir,
                                    int64_t size,
                                    std::string_view content_id,
                                    int64_t namespace_id) {
  if (!is_dir && content_id.empty())
    return 0;
  return image_of(path, is_dir, size, content_id, namespace_id);
}

bool seen_records::keep(std::string_view key,
                        const file_journal_entry& stored,
                        record* out) {
  const file_journal_side& local = stored.local;
  // Only a committed record with no cloud change pending or failed can vouch for a listed entry.
  // On false, *out is untouched.
  if (local.state != kLocalStateCommitted ||
      stored.updated.state == kUpdatedStatePending ||
      stored.updated.state == kUpdatedStateFailed)
    return false;
  const bool is_dir = local.dir == 1;
  if (!is_dir && (local.dir != 0 || local.fj_hash.empty()))
    return false;
  const std::u16string& path = stored.path.str();
  out->path_digest = path_digest(path);
  out->key_digest = key_digest(key);
  // A negative namespace counts as 0. listed_image hashes the number as given, so its caller has
  // to pass it in the same form for the images to match.
  out->image = image_of(path, is_dir, local.size, local.fj_hash,
                        std::max<int64_t>(local.ns, 0));
  return true;
}

uint64_t seen_records::begin() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Raises the round number and forgets the old keys before watching starts, so results of an
  // earlier round no longer fit.
  drop_locked();
  watching_.store(true, std::memory_order_release);
  return round_;
}

void seen_records::written(std::string_view key) {
  if (!watching())
    return;
  std::lock_guard<std::mutex> hold(mutex_);
  // Asked again under the lock, because the round may have been dropped since the cheap check
  // above.
  if (!watching_.load(std::memory_order_relaxed))
    return;
  written_.insert(key_digest(key));
  // Forgetting single keys would let changed records pass as unchanged, so too many writes give up
  // the whole round.
  if (written_.size() > kMostWritten)
    drop_locked();
}

void seen_records::complete(uint64_t round, std::vector<record> records) {
  // Sorted for the binary search in unchanged, and before the lock is taken, so writers do not
  // wait for it.
  std::sort(records.begin(), records.end(),
            [](const record& a, const record& b) {
              return a.path_digest < b.path_digest;
            });
  std::lock_guard<std::mutex> hold(mutex_);
  // Example: begin returned 5 and a drop made it 6, so complete(5) changes nothing.
  if (round != round_ || !watching_.load(std::memory_order_relaxed))
    return;
  if (records.empty()) {
    drop_locked();
    return;
  }
  // The written keys stay: a record read early in the round and written before this point must
  // still count as changed.
  records_ = std::move(records);
}

void seen_records::drop() {
  std::lock_guard<std::mutex> hold(mutex_);
  drop_locked();
}

void seen_records::drop_locked() {
  ++round_;
  watching_.store(false, std::memory_order_release);
  // Swapping with an empty container gives the memory back, which clear need not do.
  std::vector<record>().swap(records_);
  std::unordered_set<uint64_t>().swap(written_);
}

bool seen_records::unchanged(std::u16string_view path, uint64_t image) const {
  if (image == 0 || !watching())
    return false;
  const uint64_t digest = path_digest(path);
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = std::lower_bound(
      records_.begin(), records_.end(), digest,
      [](const record& r, uint64_t d) { return r.path_digest < d; });
  // A record read twice (the comparison went back over a stretch) is kept
  // twice; any of them with the image will do, for none was written since.
  for (; it != records_.end() && it->path_digest == digest; ++it) {
    // Different paths can share a digest, so the image decides, since it covers the path as well.
    // A clash of key digests can only turn the answer to false, which costs a comparison but hides
    // no change.
    if (it->image == image)
      return written_.count(it->key_digest) == 0;
  }
  return false;
}

size_t seen_records::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_.size();
}

}  // namespace engine
