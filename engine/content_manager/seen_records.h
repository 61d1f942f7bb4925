// seen_records: the committed records the start-up comparison read, kept
// for the cloud update that follows it, together with the keys the journal
// wrote since.
//
// The comparison at the start of a sync reads every record of the journal.
// The update asked after it (a restart's, which lists every version since
// the stored one: after a first sync, the engine's own commits) holds each
// listed put against its record, and a put that the record shows committed,
// with the same content and no cloud version waiting, is nothing new. Where
// the comparison read that very record, and the journal has written nothing
// under its key since, the answer is the one a read would give, so the
// update takes it from here: one lookup instead of the key's making, a read
// and a decoding.
//
// What is kept a record: the digest of its stored path, the digest of its
// key and its image (below), 24 bytes. A record is kept only when a listed
// put could be taken as nothing new against it (local half committed, no
// cloud version waiting, a file with a content id or a folder); the image
// is what the listed put must carry for that: kind, size, content id,
// namespace and the path itself, all in one FNV-1a digest, independent of
// the path's digest. A listed put is answered from here only when both
// digests match; anything else (another spelling, another version, a key
// written since) is read from the journal as before.
//
// Writes. From begin() on, the journal tells each key it is about to write
// (written(), before the store's write, under the journal's write lock, which
// begin() takes too): a key told is never answered from here again. Past
// kMostWritten keys, or at drop(), everything goes and nothing is noted
// until the next begin().
//
// Memory: 24 bytes a record kept, 8 (in a hash set) a key written, from the
// comparison's start to the update's end.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace engine {

struct file_journal_entry;

class seen_records {
 public:
  static constexpr size_t kMostWritten = 1u << 16;

  struct record {
    uint64_t path_digest = 0;
    uint64_t key_digest = 0;
    uint64_t image = 0;
  };

  // The image of a listed put (an update's entry joined to its path): 0
  // where no record can answer for it (a file with content but no id).
  // `content_id` as listed: 20 raw bytes or their hex digits; a file of size
  // 0 is listed with the empty file's id by the caller.
  static uint64_t listed_image(std::u16string_view path,
                               bool is_dir,
                               int64_t size,
                               std::string_view content_id,
                               int64_t namespace_id);
  // The record under `key`, decoded with its state bytes as stored: whether
  // a listed put could be taken as nothing new against it, and *out then.
  static bool keep(std::string_view key,
                   const file_journal_entry& stored,
                   record* out);

  // Drops what is held and notes every key written from now on. Answers the
  // figure complete() takes.
  uint64_t begin();
  // The journal is about to write `key`.
  void written(std::string_view key);
  bool watching() const { return watching_.load(std::memory_order_acquire); }
  // The records read since begin() `round` (ignored when another begin()
  // or a drop() came between). Nothing kept: the watch ends.
  void complete(uint64_t round, std::vector<record> records);
  void drop();
  // A record of `path` with `image` was read and its key not written since.
  bool unchanged(std::u16string_view path, uint64_t image) const;

  size_t size() const;

 private:
  void drop_locked();

  std::atomic<bool> watching_{false};
  mutable std::mutex mutex_;
  uint64_t round_ = 0;            // guarded by mutex_
  std::vector<record> records_;   // by path digest; guarded by mutex_
  std::unordered_set<uint64_t> written_;  // key digests; guarded by mutex_
};

}  // namespace engine
