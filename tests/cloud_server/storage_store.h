// The test cloud's stored content: blocks kept once by their block id in
// DIR/blocks/<hex[0:2]>/<hex>, the storage objects built from them, and the
// storage tokens the token endpoint issues.
//
// A block id (bcid) is the SHA-1 of the MD5 digests of the block's 4096-byte
// pieces, end to end. A file's content id (gcid) is 20 bytes of 0xff when it
// has no block, its one block's id when it has one, and otherwise the SHA-1
// of its block ids in order. The server computes every id itself from the
// bytes it received; what a client claims is only compared.
//
// A storage object is made pending by a file-id request ({size, number of
// blocks, extension}), gets its blocks by sequence (1..number) from chunk
// uploads or from blocks already held, and is committed once every sequence
// is present and the lengths add up to its size: then its gcid and MD5 are
// computed and it is indexed by (gcid, MD5) for instant upload. The MD5 of
// the leading blocks is carried forward from their files by a thread of the
// store while the chunks come in (a chunk is answered without waiting for
// it), so that committing a large object digests only what that thread has
// not reached yet; when the blocks digested are not the object's blocks at
// commit (a sequence sent again with other bytes), the commit reads the
// content back instead. A block's own MD5 is worked out the first time a
// client names it.
//
// Tokens live 24 hours by the clock the caller passes (real time plus the
// test's offset) and survive /ctl/reset, so that a client that renews its
// token only every 10 hours keeps working across tests.
//
// Once open()ed, the store keeps its state in DIR/storage.db as well, so that
// a server restarted on the same folder (or killed and started again) knows
// every token, block, pending and committed object it knew: each change is
// one SQLite transaction, written after the block files it names are in
// place, so a kill leaves either the change or none of it. Tokens are kept
// as SHA-256 digests, as the other credentials are. The maps in memory are
// the same state, read from the database at open(). The file is the store's
// alone: a commit of the sync protocol holds cloud.db's write lock for the
// whole of its thousand items, and a batch of small files saved meanwhile
// would wait for it (and the asks by hash behind the batch, for the store's
// lock).
//
// Thread-safety: every member may be called from any thread (one lock).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace cloud {

class statement;
class statement_cache;

inline constexpr uint64_t kBlockSize = 4 * 1024 * 1024;
inline constexpr uint32_t kSubBlockSize = 4096;

// The block id of `data` (20 raw bytes).
std::string block_id_of(std::string_view data);
// The content id of a file made of these block ids.
std::string content_id_of(const std::vector<std::string>& block_ids);

struct storage_object {
  std::string id;  // 32 hex digits
  uint64_t size = 0;
  uint32_t number = 0;
  std::string ext;
  std::string name;
  bool committed = false;
  std::vector<std::string> blocks;  // by sequence - 1; empty when missing
  std::string gcid;                 // raw, set at commit
  std::string md5;                  // raw, set at commit
  int64_t create_ms = 0;
};

class storage_store {
 public:
  // Result codes of the service's envelope.
  static constexpr int kOk = 0;
  static constexpr int kNotHeld = 1;       // chunk head: upload it
  static constexpr int kBadRequest = 400;  // malformed values
  static constexpr int kNoObject = 404;    // unknown file id
  static constexpr int kIncomplete = 518;  // commit with blocks missing
  static constexpr int kBadToken = 4001;
  static constexpr int kBadSignature = 4003;
  static constexpr int kBadChunk = 10912;  // wrong length or sequence

  explicit storage_store(std::string data_dir);
  ~storage_store();
  storage_store(const storage_store&) = delete;
  storage_store& operator=(const storage_store&) = delete;

  // Opens (or creates) the tables in DIR/storage.db and reads back what they
  // hold. False with the reason on failure (the store then stays in memory
  // only).
  bool open(std::string* error);

  // Tokens.
  std::string issue_token(int64_t now_ms, int64_t life_ms);
  bool token_live(std::string_view token, int64_t now_ms) const;

  // A pending object; its id.
  std::string create_object(uint64_t size,
                            uint32_t number,
                            std::string ext,
                            int64_t now_ms);
  std::optional<storage_object> object(std::string_view id) const;
  // Attaches a held block with that id (and MD5 when not empty) at
  // `sequence`: kOk, kNotHeld, kNoObject or kBadChunk.
  int attach_held(std::string_view id,
                  uint32_t sequence,
                  std::string_view bcid,
                  std::string_view md5);
  // Stores `data` as the block at `sequence`: kOk, kNoObject or kBadChunk.
  int put_chunk(std::string_view id, uint32_t sequence, std::string_view data);
  // Commits: kOk (also for an object committed before), kNoObject or
  // kIncomplete.
  int commit(std::string_view id, storage_object& out);
  // A whole small file in one step: stored, committed, returned; nothing
  // when a block file cannot be written.
  std::optional<storage_object> put_whole(std::string name,
                                          std::string_view data,
                                          int64_t now_ms);
  // Several whole small files, each stored as put_whole stores it, in order
  // until one cannot be stored (a block file that cannot be written): the
  // objects stored before it stay stored, and every object stored is saved
  // in one transaction. `stored` gets them in order; false when one could
  // not be stored.
  bool put_batch(
      const std::vector<std::pair<std::string, std::string_view>>& files,
      int64_t now_ms,
      std::vector<storage_object>& stored);
  // The same for the content of the file at `path`, read a block at a time;
  // nothing when it cannot be read or stored.
  std::optional<storage_object> put_whole_file(std::string name,
                                               const std::string& path,
                                               int64_t now_ms);
  // Committed objects with that content id and MD5.
  std::vector<storage_object> find(std::string_view gcid,
                                   std::string_view md5) const;
  // A committed object with that content id.
  std::optional<storage_object> find_by_gcid(std::string_view gcid) const;
  // The id of that object (empty when there is none), without a copy of it.
  std::string id_of_gcid(std::string_view gcid) const;
  // id_of_gcid of each, in their order, under one hold of the lock.
  std::vector<std::string> ids_of_gcids(
      const std::vector<std::string_view>& gcids) const;
  // The block ids of the committed object with that content id.
  std::optional<std::vector<std::string>> block_list(
      std::string_view gcid) const;
  // Appends the committed object's bytes in pieces to `sink`; false when
  // there is no such committed object or a block cannot be read.
  template <class Sink>
  bool read_content(std::string_view id, Sink&& sink) const;
  bool block_bytes(const std::string& bcid, std::string& out) const;
  // The committed object's block files in order, for sending it without
  // holding it; nothing when there is no such committed object.
  std::optional<std::vector<std::string>> content_files(
      std::string_view id) const;

  // Forgets objects (block files stay: they are content, kept once).
  void reset();

 private:
  std::string block_path(const std::string& bcid) const;
  // Writes the block file unless it exists.
  bool keep_block(const std::string& bcid, std::string_view data);
  bool finish(storage_object& o);
  struct running_digest;
  // Has the digest thread carry the object's running MD5 forward.
  void queue_digest(std::string_view id);
  void digest_loop();
  // Carries the object's running MD5 over every block now present in
  // sequence after those already digested, read through `scratch`; with
  // r.lock held.
  void feed_digest_locked(running_digest& r,
                          std::string_view id,
                          std::string& scratch);
  // A committed object not saved yet, with the sizes of its blocks.
  struct new_object {
    storage_object object;
    std::vector<uint64_t> block_sizes;
  };
  // Keeps the blocks `next_block` yields (an empty block ends them; the
  // view stays valid until the next call) in their files and makes the
  // committed object they form; nothing when one cannot be read or kept.
  // Without the lock.
  std::optional<new_object> make_object(
      std::string name,
      int64_t now_ms,
      const std::function<bool(std::string_view&)>& next_block);
  // Saves objects make_object made, and their blocks, in one transaction.
  void save_new_objects(std::vector<new_object>& made);
  // Stores the blocks `next_block` yields as one committed object.
  std::optional<storage_object> put_read(
      std::string name,
      int64_t now_ms,
      const std::function<bool(std::string_view&)>& next_block);

  // Runs `sql` with the lock held; false on a database error. Nothing is
  // written while the store is not open.
  bool write_locked(const char* sql,
                    const std::function<void(statement&)>& bind);
  bool load_locked(std::string* error);
  // A data folder from before the store had a file of its own keeps its
  // tables in cloud.db: a storage.db just made takes over their rows.
  bool take_over_shared_tables_locked(std::string* error);
  // Records a block kept in its file; with the lock held.
  bool note_block_locked(const std::string& bcid,
                         uint64_t size,
                         const std::string& md5);
  bool save_object_locked(const storage_object& o);
  // Puts `o` in objects_ and keeps the content-id index in step.
  void keep_object_locked(storage_object o);
  const storage_object* first_committed_locked(std::string_view gcid) const;
  // A transaction around changes that belong together; rolled back when
  // one of them failed.
  void begin_locked();
  void end_locked(bool saved);

  const std::string dir_;
  // The block folders (by the first byte of a block id) made, or found
  // made, since the store began: a block of such a folder is written
  // without making its folder again.
  std::array<std::atomic<bool>, 256> folder_made_{};
  mutable std::mutex lock_;
  sqlite3* db_ = nullptr;  // guarded
  // The statements write_locked runs, prepared once (guarded).
  std::unique_ptr<statement_cache> cache_;
  // Token digest -> (created, expires), ms.
  std::map<std::string, std::pair<int64_t, int64_t>, std::less<>>
      tokens_;                                                  // guarded
  std::map<std::string, storage_object, std::less<>> objects_;  // guarded
  // The committed objects' ids by content id, so that asks by hash need not
  // walk every object (guarded; kept by keep_object_locked). Hashed: an
  // update page looks up the storage id of each of its thousands of files.
  struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string,
                     std::set<std::string>,
                     text_hash,
                     std::equal_to<>>
      ids_by_gcid_;
  std::map<std::string, uint64_t, std::less<>> block_sizes_;  // guarded
  std::map<std::string, std::string> md5_of_block_;           // guarded
  // Pending object id -> the MD5 of its leading blocks.
  std::map<std::string, std::shared_ptr<running_digest>, std::less<>>
      running_;  // guarded

  // The digest thread's work: ids of objects that got a block. Its own
  // lock, taken alone.
  std::mutex queue_lock_;
  std::condition_variable queue_wake_;
  std::deque<std::string> queue_;  // guarded by queue_lock_
  bool stopping_ = false;          // guarded by queue_lock_
  std::thread digester_;           // started with the first queued id
};

template <class Sink>
bool storage_store::read_content(std::string_view id, Sink&& sink) const {
  std::vector<std::string> blocks;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(id);
    if (it == objects_.end() || !it->second.committed)
      return false;
    blocks = it->second.blocks;
  }
  std::string piece;
  for (const std::string& b : blocks) {
    if (!block_bytes(b, piece))
      return false;
    sink(piece);
  }
  return true;
}

}  // namespace cloud
