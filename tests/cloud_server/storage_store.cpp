/*
 * Stores uploaded content as block files named by a hash of their bytes, and keeps tokens, blocks
 * and objects in maps with a SQLite copy that open loads back. An object is either opened by
 * create_object, filled through put_chunk or attach_held and closed by commit, or made whole from
 * memory or a file. Chunks may come in any order; a background thread runs each open object's MD5
 * over the blocks that already follow on from the first, leaving commit less to read. lock_ guards
 * the maps and the database, queue_lock_ the thread's queue.
 */
#include "tests/cloud_server/storage_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fstream>
#include <future>
#include <memory>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/data_folder.h"
#include "tests/cloud_server/sqlite_statement.h"
#include "tests/cloud_server/sub_block_md5.h"

namespace cloud {

namespace {

// The result is raw bytes, not hex: 16 for MD5, 20 for SHA-1, 32 for SHA-256. An empty string
// means the digest failed, which callers can test because a real digest is never empty.
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &n, md, nullptr))
    return std::string();
  return std::string(reinterpret_cast<const char*>(out), n);
}

// Writes all of `data` to `fd`; false when it could not.
bool write_all(int fd, std::string_view data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write that takes nothing counts as a failure too, or the loop would spin for ever.
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A block file is not flushed to the disk: the store is a test cloud's
// scratch folder, and a flush per block made every small file's upload
// wait for the disk. A block nobody holds yet is written in place (made
// with O_EXCL, so no other writer's file is touched; one that could not be
// written whole is left empty): nothing names a block until its store has
// written it whole, and a file left short (a killed server's, a failed
// write's) is told by its size and written again. Any other file at the
// path is replaced whole (written aside, then renamed), so that a reader
// never sees it part-written.
bool write_block_file(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    bool ok = write_all(fd, data);
    if (!ok && ::ftruncate(fd, 0) != 0) {
      // Left as it is: its size tells it apart all the same.
    }
    return ::close(fd) == 0 && ok;
  }
  if (errno != EEXIST)
    return false;
  // The path is made from the block's own hash, so a regular file of the right size is taken to
  // hold this content already and is not written again.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) == data.size())
    return true;
  const std::string temp = path + ".tmp";
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = write_all(fd, data);
  // The close comes first in the expression so that the descriptor is released even when the write
  // failed; a failing close also keeps the file from being renamed into place.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok)
    ::unlink(temp.c_str());
  return ok;
}

// Tokens are kept by digest only, as the other credentials are.
std::string token_digest(std::string_view token) {
  return to_hex_lower(digest(EVP_sha256(), token));
}

// Ids of objects and token digests are hex text, while bcid, gcid, md5, ext and name are raw bytes
// and so are bound as blobs. The key (id, sequence) lets a chunk sent twice replace its own row.
// The order of the columns matters: rows are taken over from cloud.db with SELECT *.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS storage_tokens ("
    "  digest TEXT PRIMARY KEY,"
    "  created INTEGER NOT NULL,"
    "  expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS storage_blocks ("
    "  bcid BLOB PRIMARY KEY,"
    "  size INTEGER NOT NULL,"
    "  md5 BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS storage_objects ("
    "  id TEXT PRIMARY KEY,"
    "  size INTEGER NOT NULL,"
    "  number INTEGER NOT NULL,"
    "  ext BLOB NOT NULL,"
    "  name BLOB NOT NULL,"
    "  committed INTEGER NOT NULL,"
    "  gcid BLOB NOT NULL,"
    "  md5 BLOB NOT NULL,"
    "  create_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS storage_object_blocks ("
    "  id TEXT NOT NULL,"
    "  sequence INTEGER NOT NULL,"
    "  bcid BLOB NOT NULL,"
    "  PRIMARY KEY (id, sequence));";

}  // namespace

// Its own lock: digesting a block takes milliseconds, and other objects'
// chunks must not wait for it. Taken before the store's lock, never inside.
struct storage_store::running_digest {
  // MD5 over pieces, for content read back from block files.
  class md5_stream {
   public:
    md5_stream() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
      EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
    }
    void add(std::string_view data) {
      EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
    }
    // Ends the stream: the context is finalised here, so nothing may be added afterwards and a
    // second call gives no usable digest.
    std::string finish() {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_DigestFinal_ex(ctx_.get(), out, &n);
      return std::string(reinterpret_cast<const char*>(out), n);
    }

   private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
  };

  std::mutex lock;
  md5_stream md5;                // guarded by lock
  // MD5 depends on order, so this is an unbroken run from the first block: with two entries, the
  // next block to digest is sequence 3, at index 2 of the object's blocks.
  std::vector<std::string> fed;  // block ids digested, by sequence - 1
  uint64_t size = 0;             // their bytes
  bool broken = false;  // a block file could not be read, or md5 finished
};

namespace {

// The MD5 of each 4 KiB piece of `data`, end to end, or nothing when a
// digest fails.
std::string piece_digests(std::string_view data) {
  std::string md5s;
  // Each MD5 is 16 bytes, and the extra one leaves room for a short last piece: 10000 bytes make
  // three pieces, 10000 / 4096 + 1.
  md5s.reserve((data.size() / kSubBlockSize + 1) * 16);
  if (!append_sub_block_md5s(data, md5s))
    return std::string();
  return md5s;
}

// Feeds `md5` with the file at `path` and adds its length to `size`, a
// piece at a time as it is read, each piece still in the core's cache: no
// copy of the whole block is made or grown. False when it cannot be read.
template <class Digest>
bool digest_file(const std::string& path,
                 Digest& md5,
                 uint64_t* size,
                 std::string& scratch) {
  constexpr size_t kPiece = 256 * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The buffer only ever grows, so a caller that passes the same one for many blocks pays for it
  // once.
  if (scratch.size() < kPiece)
    scratch.resize(kPiece);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, scratch.data(), kPiece);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // Zero is the end of the file and a negative count an error. After an error `md5` has
      // already taken in part of the file, so the caller must give the whole stream up.
      ok = n == 0;
      break;
    }
    md5.add(std::string_view(scratch.data(), static_cast<size_t>(n)));
    *size += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The id is the SHA-1 of the pieces' MD5s joined in order: 10000 bytes are cut into 4096, 4096 and
// 1808, which gives 48 bytes to hash and a 20-byte id. Empty data gives the SHA-1 of nothing; an
// empty result means a digest failed.
std::string block_id_of(std::string_view data) {
  // The pieces' digests do not depend on one another. Eight at a time in
  // the vector lanes a 4 MiB block takes about 2 ms on one thread; without
  // them a large block's pieces are worked out by several threads at once,
  // so that a chunk is answered sooner (its request waits for them).
  constexpr size_t kParts = 4;
  constexpr size_t kSplitFrom = 1024 * 1024;
  std::string md5s;
  if (data.size() < kSplitFrom || sub_block_lanes_available()) {
    md5s = piece_digests(data);
  } else {
    // Both divisions round up, and the part length is a whole number of pieces, so that no piece
    // is cut in two. For 4 MiB there are 1024 pieces, 256 to a part: each part is 1 MiB, three go
    // to other threads and this one works out the first.
    const size_t pieces = (data.size() + kSubBlockSize - 1) / kSubBlockSize;
    const size_t per_part = (pieces + kParts - 1) / kParts * kSubBlockSize;
    std::vector<std::future<std::string>> parts;
    for (size_t at = per_part; at < data.size(); at += per_part) {
      parts.push_back(std::async(std::launch::async, piece_digests,
                                 data.substr(at, per_part)));
    }
    md5s = piece_digests(data.substr(0, per_part));
    bool ok = !md5s.empty();
    // The parts are joined in the order they were started, not the order they end in, since the id
    // depends on the order of the MD5s. A failed part spoils the whole: a gap in the list would
    // give a wrong id that looks right.
    for (std::future<std::string>& part : parts) {
      const std::string more = part.get();
      ok = ok && !more.empty();
      md5s += more;
    }
    if (!ok)
      md5s.clear();
  }
  // No MD5s is the proper answer for empty data only; for other data it means a failure.
  if (md5s.empty() && !data.empty())
    return std::string();
  return digest(EVP_sha1(), md5s);
}

// Content of one block has that block's id, and longer content the SHA-1 of its block ids joined
// in order: three blocks hash 60 bytes. Content without blocks gets a fixed id of twenty 0xff
// bytes.
std::string content_id_of(const std::vector<std::string>& block_ids) {
  if (block_ids.empty())
    return std::string(20, '\xff');
  if (block_ids.size() == 1)
    return block_ids[0];
  std::string all;
  for (const std::string& b : block_ids)
    all += b;
  return digest(EVP_sha1(), all);
}

storage_store::storage_store(std::string data_dir)
    : dir_(std::move(data_dir)), cache_(std::make_unique<statement_cache>()) {}

// The digest thread uses this object's maps and locks, so it must have ended before they go. Ids
// still queued are dropped; a commit after a restart reads the block files instead.
storage_store::~storage_store() {
  {
    // Set under the queue's lock so that the thread cannot miss the wake between testing the flag
    // and going to sleep. The lock is released before the join, because the thread needs it to see
    // the flag and leave.
    std::lock_guard<std::mutex> g(queue_lock_);
    stopping_ = true;
    queue_wake_.notify_all();
  }
  if (digester_.joinable())
    digester_.join();
  // SQLite refuses to close a connection that still has prepared statements, so the cached ones go
  // first.
  cache_->clear();
  sqlite3_close(db_);
}

// Calling it again once open changes nothing. On failure db_ is null again, and a store without a
// database still works, in memory only: write_locked then reports success without writing.
bool storage_store::open(std::string* error) {
  std::lock_guard<std::mutex> g(lock_);
  if (db_)
    return true;
  const std::string path = dir_ + "/storage.db";
  struct stat st;
  // Asked before the database is opened, since afterwards the file is there either way. Only a new
  // storage.db takes rows over from cloud.db; an existing one already has its own.
  const bool made = ::stat(path.c_str(), &st) != 0;
  if (!open_private_database(path, &db_, error))
    return false;
  if (!exec_sql(db_, kSchema, error) ||
      (made && !take_over_shared_tables_locked(error)) || !load_locked(error)) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

// Copies the storage tables that cloud.db has into the new database, in one transaction, so that
// either all of them come over or none. Without a cloud.db there is nothing to do and that is a
// success; a table missing there is skipped.
bool storage_store::take_over_shared_tables_locked(std::string* error) {
  const std::string shared = dir_ + "/cloud.db";
  struct stat st;
  if (::stat(shared.c_str(), &st) != 0)
    return true;
  bool ok =
      statement(db_, "ATTACH DATABASE ?1 AS shared").bind(1, shared).step() ==
      SQLITE_DONE;
  if (!ok) {
    if (error)
      *error = sqlite3_errmsg(db_);
    return false;
  }
  // The tables were made from the same schema, column for column. A
  // deferred transaction reads cloud.db without its write lock, which
  // another store may hold.
  static constexpr const char* kTables[] = {"storage_tokens", "storage_blocks",
                                            "storage_objects",
                                            "storage_object_blocks"};
  ok = exec_sql(db_, "BEGIN", error);
  for (const char* table : kTables) {
    if (!ok)
      break;
    const bool there = statement(db_,
                                 "SELECT 1 FROM shared.sqlite_master"
                                 " WHERE type = 'table' AND name = ?1")
                           .bind(1, table)
                           .step() == SQLITE_ROW;
    if (there) {
      const std::string copy = std::string("INSERT OR IGNORE INTO main.") +
                               table + " SELECT * FROM shared." + table;
      ok = exec_sql(db_, copy.c_str(), error);
    }
  }
  ok = ok ? exec_sql(db_, "COMMIT", error)
          : (exec_sql(db_, "ROLLBACK", nullptr), false);
  // SQLite cannot detach a database inside a transaction, so this follows the COMMIT or ROLLBACK.
  // After a failure the detach gets no `error`, which keeps the first message from being
  // overwritten.
  return exec_sql(db_, "DETACH DATABASE shared", ok ? error : nullptr) && ok;
}

// Rebuilds the maps from the tables. Objects are read before their blocks, because a block row is
// placed into an object that must already be there.
bool storage_store::load_locked(std::string* error) {
  tokens_.clear();
  objects_.clear();
  ids_by_gcid_.clear();
  block_sizes_.clear();
  md5_of_block_.clear();
  statement tokens(db_, "SELECT digest, created, expires FROM storage_tokens");
  while (tokens.step() == SQLITE_ROW)
    tokens_[tokens.text(0)] = {tokens.integer(1), tokens.integer(2)};
  statement blocks(db_, "SELECT bcid, size, md5 FROM storage_blocks");
  while (blocks.step() == SQLITE_ROW) {
    const std::string bcid = blocks.text(0);
    block_sizes_[bcid] = static_cast<uint64_t>(blocks.integer(1));
    md5_of_block_[bcid] = blocks.text(2);
  }
  statement objects(db_,
                    "SELECT id, size, number, ext, name, committed, gcid, md5,"
                    " create_ms FROM storage_objects");
  while (objects.step() == SQLITE_ROW) {
    storage_object o;
    o.id = objects.text(0);
    o.size = static_cast<uint64_t>(objects.integer(1));
    o.number = static_cast<uint32_t>(objects.integer(2));
    o.ext = objects.text(3);
    o.name = objects.text(4);
    o.committed = objects.integer(5) != 0;
    o.gcid = objects.text(6);
    o.md5 = objects.text(7);
    o.create_ms = objects.integer(8);
    // One slot for each expected chunk; a slot that stays empty is a chunk not yet received, which
    // is how finish and the digest thread see a gap.
    o.blocks.resize(o.number);
    keep_object_locked(std::move(o));
  }
  statement attached(db_,
                     "SELECT id, sequence, bcid FROM storage_object_blocks");
  int rc;
  while ((rc = attached.step()) == SQLITE_ROW) {
    auto it = objects_.find(attached.text(0));
    // Sequences count from 1 and slots from 0. A row whose object is unknown or whose sequence is
    // outside 1 to number is passed over, as it would index outside the blocks.
    const int64_t sequence = attached.integer(1);
    if (it != objects_.end() && sequence >= 1 &&
        sequence <= static_cast<int64_t>(it->second.number))
      it->second.blocks[static_cast<size_t>(sequence - 1)] = attached.text(2);
  }
  // The loop also ends on an error, so the last code tells a full read from one that broke off.
  if (rc != SQLITE_DONE) {
    if (error)
      *error = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Runs one statement that returns no rows, with `bind` filling its parameters. A failure is logged
// and returned but does not undo the change in memory, so the running store goes on with it.
bool storage_store::write_locked(const char* sql,
                                 const std::function<void(statement&)>& bind) {
  if (!db_)
    return true;
  statement s(*cache_, db_, sql);
  bind(s);
  if (s.step() == SQLITE_DONE)
    return true;
  std::fprintf(stderr, "cloud_server: storage state not saved: %s\n",
               sqlite3_errmsg(db_));
  return false;
}

bool storage_store::note_block_locked(const std::string& bcid,
                                      uint64_t size,
                                      const std::string& md5) {
  block_sizes_[bcid] = size;
  // An empty `md5` means not worked out, and must not wipe one that is known: the statement below
  // replaces the whole row, so the known value is written back with it.
  std::string& known = md5_of_block_[bcid];
  if (!md5.empty())
    known = md5;
  return write_locked(
      "INSERT OR REPLACE INTO storage_blocks (bcid, size, md5) "
      "VALUES (?, ?, ?)",
      [&](statement& s) {
        s.bind_blob(1, bcid)
            .bind(2, static_cast<int64_t>(size))
            .bind_blob(3, known);
      });
}

bool storage_store::save_object_locked(const storage_object& o) {
  bool ok = write_locked(
      "INSERT OR REPLACE INTO storage_objects (id, size, number, ext, name,"
      " committed, gcid, md5, create_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      [&](statement& s) {
        s.bind(1, o.id)
            .bind(2, static_cast<int64_t>(o.size))
            .bind(3, static_cast<int64_t>(o.number))
            .bind_blob(4, o.ext)
            .bind_blob(5, o.name)
            .bind(6, int64_t{o.committed ? 1 : 0})
            .bind_blob(7, o.gcid)
            .bind_blob(8, o.md5)
            .bind(9, o.create_ms);
      });
  for (size_t i = 0; i < o.blocks.size(); ++i) {
    // Chunks not received have no row; their absence is what marks the gap after a restart. A new
    // object from create_object therefore saves its own row alone.
    if (o.blocks[i].empty())
      continue;
    ok =
        ok &&
        write_locked(
            "INSERT OR REPLACE INTO storage_object_blocks (id, sequence, bcid) "
            "VALUES (?, ?, ?)",
            [&](statement& s) {
              s.bind(1, o.id)
                  .bind(2, static_cast<int64_t>(i + 1))
                  .bind_blob(3, o.blocks[i]);
            });
  }
  return ok;
}

// IMMEDIATE takes the write lock at the start, so that a rival writer is met here and not halfway
// through the statements. The caller holds lock_ from here to end_locked, which keeps other
// threads' writes out of this transaction.
void storage_store::begin_locked() {
  if (db_)
    exec_sql(db_, "BEGIN IMMEDIATE", nullptr);
}

void storage_store::end_locked(bool saved) {
  // A change saved in part is not saved at all: the memory still has it,
  // and a restart forgets it whole.
  if (db_)
    exec_sql(db_, saved ? "COMMIT" : "ROLLBACK", nullptr);
}

// The caller gets the only plain copy of the token; the map and the table are keyed by its digest.
// A token issued at 1000 for 500 ms expires at 1500.
std::string storage_store::issue_token(int64_t now_ms, int64_t life_ms) {
  std::string token = to_hex_lower(random_raw(16));
  const std::string key = token_digest(token);
  std::lock_guard<std::mutex> g(lock_);
  tokens_[key] = {now_ms, now_ms + life_ms};
  write_locked(
      "INSERT OR REPLACE INTO storage_tokens (digest, created, expires) "
      "VALUES (?, ?, ?)",
      [&](statement& s) {
        s.bind(1, key).bind(2, now_ms).bind(3, now_ms + life_ms);
      });
  return token;
}

// The end is exclusive: a token that expires at 1500 is live at 1499 and dead at 1500. An unknown
// token is simply not live.
bool storage_store::token_live(std::string_view token, int64_t now_ms) const {
  const std::string key = token_digest(token);
  std::lock_guard<std::mutex> g(lock_);
  auto it = tokens_.find(key);
  return it != tokens_.end() && now_ms < it->second.second;
}

std::string storage_store::create_object(uint64_t size,
                                         uint32_t number,
                                         std::string ext,
                                         int64_t now_ms) {
  storage_object o;
  o.id = to_hex_lower(random_raw(16));
  o.size = size;
  o.number = number;
  o.ext = std::move(ext);
  // The slots are made now so that a chunk of any valid sequence can be put straight into its
  // place, whatever the order of arrival.
  o.blocks.resize(number);
  o.create_ms = now_ms;
  std::lock_guard<std::mutex> g(lock_);
  keep_object_locked(o);
  save_object_locked(o);
  return o.id;
}

// Returns a copy, so that the caller can use it without the lock while chunks go on changing the
// stored one.
std::optional<storage_object> storage_store::object(std::string_view id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end())
    return std::nullopt;
  return it->second;
}

// Blocks are spread over folders by the first byte of the id: one that begins with 0x3f is in
// blocks/3f/, under its full 40-digit hex name.
std::string storage_store::block_path(const std::string& bcid) const {
  const std::string hex = to_hex_lower(bcid);
  return dir_ + "/blocks/" + hex.substr(0, 2) + "/" + hex;
}

bool storage_store::keep_block(const std::string& bcid, std::string_view data) {
  const std::string path = block_path(bcid);
  // One flag for each first byte, the same split as the folders in block_path. It is atomic
  // because blocks are written without lock_; two threads may both find it unset and both make the
  // folder.
  std::atomic<bool>& made =
      folder_made_[bcid.empty() ? 0 : static_cast<unsigned char>(bcid[0])];
  if (made.load() && write_block_file(path, data))
    return true;
  // The folder is made first (or again, when it went since).
  if (!make_folders(path.substr(0, path.rfind('/'))))
    return false;
  made.store(true);
  return write_block_file(path, data);
}

bool storage_store::block_bytes(const std::string& bcid,
                                std::string& out) const {
  return platform::read_whole_file(block_path(bcid), &out);
}

// Gives an object a block the store already has, so that its bytes need not be sent. An empty
// `md5` asks for no check beyond the id; otherwise it must match the block's own. An unknown or
// committed object gives kNoObject, as committed content must not change.
int storage_store::attach_held(std::string_view id,
                               uint32_t sequence,
                               std::string_view bcid,
                               std::string_view md5) {
  std::unique_lock<std::mutex> g(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end() || it->second.committed)
    return kNoObject;
  storage_object& o = it->second;
  if (sequence < 1 || sequence > o.number)
    return kBadChunk;
  const std::string key(bcid);
  auto held = md5_of_block_.find(key);
  if (held == md5_of_block_.end())
    return kNotHeld;
  if (!md5.empty() && held->second.empty()) {
    // The block's MD5 is worked out the first time a client names it, from
    // its file and without the lock; then everything is looked at again.
    g.unlock();
    std::string bytes;
    if (!block_bytes(key, bytes))
      return kNotHeld;
    const std::string worked_out = digest(EVP_md5(), bytes);
    {
      std::lock_guard<std::mutex> again(lock_);
      auto known = md5_of_block_.find(key);
      // Another thread may have filled it in, or a reset removed it, while the file was read; only
      // an entry that is still there and empty is written.
      if (known != md5_of_block_.end() && known->second.empty()) {
        known->second = worked_out;
        write_locked("UPDATE storage_blocks SET md5 = ? WHERE bcid = ?",
                     [&](statement& s) {
                       s.bind_blob(1, worked_out).bind_blob(2, key);
                     });
      }
    }
    // The iterators and references from before the unlock may no longer hold, so the whole check
    // starts afresh. This time the MD5 is known and the call goes on to compare it.
    return attach_held(id, sequence, bcid, md5);
  }
  if (!md5.empty() && held->second != md5)
    return kNotHeld;
  o.blocks[sequence - 1] = key;
  write_locked(
      "INSERT OR REPLACE INTO storage_object_blocks (id, sequence, bcid) "
      "VALUES (?, ?, ?)",
      [&](statement& s) {
        s.bind(1, o.id).bind(2, int64_t{sequence}).bind_blob(3, key);
      });
  // Released first so that lock_ and queue_lock_ are never held together and no order between them
  // has to be kept.
  g.unlock();
  queue_digest(id);
  return kOk;
}

// The thread is started by the first id queued, so a store that takes no chunks has none. An id
// may be queued many times: a turn with nothing new to digest ends at once.
void storage_store::queue_digest(std::string_view id) {
  std::lock_guard<std::mutex> g(queue_lock_);
  if (stopping_)
    return;
  if (!digester_.joinable())
    digester_ = std::thread([this] { digest_loop(); });
  queue_.emplace_back(id);
  queue_wake_.notify_one();
}

void storage_store::digest_loop() {
  // The pieces' buffer, kept from block to block.
  std::string scratch;
  for (;;) {
    std::string id;
    {
      std::unique_lock<std::mutex> g(queue_lock_);
      queue_wake_.wait(g, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      id = std::move(queue_.front());
      queue_.pop_front();
    }
    std::shared_ptr<running_digest> r;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = objects_.find(id);
      if (it == objects_.end() || it->second.committed)
        continue;
      // Made on the first turn and shared with finish. The shared pointer keeps it alive here when
      // a commit or a reset drops it from running_ meanwhile.
      std::shared_ptr<running_digest>& slot = running_[id];
      if (!slot)
        slot = std::make_shared<running_digest>();
      r = slot;
    }
    // lock_ has been given up by now, because feed_digest_locked takes it again under this lock;
    // the other way round could deadlock with finish.
    std::lock_guard<std::mutex> hold(r->lock);
    feed_digest_locked(*r, id, scratch);
  }
}

// The caller holds r.lock; lock_ is taken only to look up the next block, never while a file is
// read. With chunks 1 and 3 here it digests 1 and stops at the empty slot; when 2 comes, that turn
// digests 2 and then 3.
void storage_store::feed_digest_locked(running_digest& r,
                                       std::string_view id,
                                       std::string& scratch) {
  while (!r.broken) {
    std::string next;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = objects_.find(id);
      if (it == objects_.end() || it->second.committed ||
          r.fed.size() >= it->second.blocks.size())
        return;
      next = it->second.blocks[r.fed.size()];
    }
    if (next.empty())
      return;  // the block that comes first carries this one forward
    if (!digest_file(block_path(next), r.md5, &r.size, scratch)) {
      // Part of the file may already be in the MD5 and cannot be taken out again, so the stream is
      // given up and finish reads the content back.
      r.broken = true;
      return;
    }
    r.fed.push_back(std::move(next));
  }
}

// The hashing and the file write run without lock_, so that other requests go on. The file is
// written before any row names the block, and the object is looked up again afterwards because it
// may have been committed or removed in between.
int storage_store::put_chunk(std::string_view id,
                             uint32_t sequence,
                             std::string_view data) {
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(id);
    if (it == objects_.end() || it->second.committed)
      return kNoObject;
    number = it->second.number;
  }
  // Every block but the last is full; none is larger.
  if (sequence < 1 || sequence > number || data.empty() ||
      data.size() > kBlockSize ||
      (sequence < number && data.size() != kBlockSize))
    return kBadChunk;
  const std::string bcid = block_id_of(data);
  if (!keep_block(bcid, data))
    return kBadChunk;
  std::unique_lock<std::mutex> g(lock_);
  // The block and its place in the object are saved together; its MD5 is
  // worked out only when a client names it (most blocks are never named).
  begin_locked();
  // The block is noted even when the object is gone by now: its file is whole on the disk, and
  // attach_held can give it to another object.
  bool saved = note_block_locked(bcid, data.size(), std::string());
  auto it = objects_.find(id);
  const bool open = it != objects_.end() && !it->second.committed;
  if (open) {
    it->second.blocks[sequence - 1] = bcid;
    saved =
        saved &&
        write_locked(
            "INSERT OR REPLACE INTO storage_object_blocks (id, sequence, bcid) "
            "VALUES (?, ?, ?)",
            [&](statement& s) {
              s.bind(1, it->second.id)
                  .bind(2, int64_t{sequence})
                  .bind_blob(3, bcid);
            });
  }
  end_locked(saved);
  if (!open)
    return kNoObject;
  g.unlock();
  queue_digest(id);
  return kOk;
}

// Fills in gcid, md5 and committed on the caller's copy `o`; false when a chunk is missing, a
// block cannot be read or the total length is not the size declared at creation. The object in the
// map is left for commit to replace.
bool storage_store::finish(storage_object& o) {
  // Runs without the lock: it reads block files.
  std::shared_ptr<running_digest> r;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = running_.find(o.id);
    if (it != running_.end())
      r = it->second;
  }
  if (r) {
    std::lock_guard<std::mutex> hold(r->lock);
    // Whatever the digest thread has not reached yet.
    std::string scratch;
    feed_digest_locked(*r, o.id, scratch);
    // The running MD5 counts only if it covered exactly these blocks in this order. A chunk
    // replaced after it was digested makes the lists differ, and the content is then read back
    // below.
    if (!r->broken && r->fed == o.blocks) {
      if (r->size != o.size)
        return false;
      o.gcid = content_id_of(o.blocks);
      o.md5 = r->md5.finish();
      r->broken = true;  // a commit racing this one reads the content back
      o.committed = true;
      // Taken inside the digest's lock, which is the permitted order. `r` outlives `hold`, so the
      // mutex is still there to be unlocked after the entry is erased.
      std::lock_guard<std::mutex> g(lock_);
      running_.erase(o.id);
      return true;
    }
  }
  // The slow way, from the files: used when there is no running digest, as after a restart or for
  // an object of no chunks, or when it could not be used. An object of size 0 and number 0 passes
  // with a total of 0.
  uint64_t total = 0;
  running_digest::md5_stream md5;
  std::string scratch;
  for (const std::string& b : o.blocks) {
    if (b.empty() || !digest_file(block_path(b), md5, &total, scratch))
      return false;
  }
  if (total != o.size)
    return false;
  o.gcid = content_id_of(o.blocks);
  o.md5 = md5.finish();
  o.committed = true;
  std::lock_guard<std::mutex> g(lock_);
  running_.erase(o.id);
  return true;
}

// A second commit of the same object returns the stored result. On kIncomplete the object stays
// open, so missing chunks can still be sent and the commit tried again.
int storage_store::commit(std::string_view id, storage_object& out) {
  storage_object o;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(id);
    if (it == objects_.end())
      return kNoObject;
    if (it->second.committed) {
      out = it->second;
      return kOk;
    }
    o = it->second;
  }
  if (!finish(o))
    return kIncomplete;
  std::lock_guard<std::mutex> g(lock_);
  // Goes through keep_object_locked and not straight into the map, as that is what makes the
  // object findable by its gcid.
  keep_object_locked(o);
  write_locked(
      "UPDATE storage_objects SET committed = 1, gcid = ?, md5 = ? "
      "WHERE id = ?",
      [&](statement& s) {
        s.bind_blob(1, o.gcid).bind_blob(2, o.md5).bind(3, o.id);
      });
  out = o;
  return kOk;
}

std::optional<storage_object> storage_store::put_whole(std::string name,
                                                       std::string_view data,
                                                       int64_t now_ms) {
  size_t at = 0;
  return put_read(std::move(name), now_ms, [&](std::string_view& block) {
    // At the end of the data the view is empty, which tells make_object to stop. `at` never passes
    // the size, so substr does not throw.
    block = data.substr(at, kBlockSize);
    at += block.size();
    return true;
  });
}

// Stops at the first file that fails and returns false; those before it are still saved, in one
// transaction, and added to `stored`. With the third of five failing, `stored` gains two.
bool storage_store::put_batch(
    const std::vector<std::pair<std::string, std::string_view>>& files,
    int64_t now_ms,
    std::vector<storage_object>& stored) {
  std::vector<new_object> made;
  made.reserve(files.size());
  bool whole = true;
  for (const auto& [name, data] : files) {
    size_t at = 0;
    auto o = make_object(name, now_ms, [&](std::string_view& block) {
      block = data.substr(at, kBlockSize);
      at += block.size();
      return true;
    });
    if (!o) {
      whole = false;
      break;
    }
    made.push_back(std::move(*o));
  }
  save_new_objects(made);
  for (new_object& m : made)
    stored.push_back(std::move(m.object));
  return whole;
}

std::optional<storage_object> storage_store::put_whole_file(
    std::string name,
    const std::string& path,
    int64_t now_ms) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string buffer;
  auto result =
      put_read(std::move(name), now_ms, [fd, &buffer](std::string_view& block) {
        buffer.resize(kBlockSize);
        size_t got = 0;
        // A read may return less than was asked for, so the buffer is filled up before it is
        // handed on: a short block in the middle would move the later cuts and change the gcid.
        // Only the end of the file may leave it short.
        while (got < buffer.size()) {
          ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
          if (n < 0 && errno == EINTR)
            continue;
          if (n < 0)
            return false;
          if (n == 0)
            break;
          got += static_cast<size_t>(n);
        }
        block = std::string_view(buffer.data(), got);
        return true;
      });
  ::close(fd);
  return result;
}

// Writes the block files and works out the ids, but puts nothing into the maps or the database;
// that is left to save_new_objects. The view from `next_block` must hold until its next call, an
// empty one ends the content, and false gives the object up.
std::optional<storage_store::new_object> storage_store::make_object(
    std::string name,
    int64_t now_ms,
    const std::function<bool(std::string_view&)>& next_block) {
  new_object made;
  storage_object& o = made.object;
  o.id = to_hex_lower(random_raw(16));
  o.name = std::move(name);
  // The extension is what follows the last dot, without it: "a.tar.gz" gives "gz", and a name
  // without a dot gives none.
  const size_t dot = o.name.rfind('.');
  if (dot != std::string::npos)
    o.ext = o.name.substr(dot + 1);
  o.create_ms = now_ms;
  running_digest::md5_stream md5;
  std::string_view piece;
  for (;;) {
    if (!next_block(piece))
      return std::nullopt;
    if (piece.empty())
      break;
    o.size += piece.size();
    md5.add(piece);
    const std::string bcid = block_id_of(piece);
    if (!keep_block(bcid, piece))
      return std::nullopt;
    made.block_sizes.push_back(piece.size());
    o.blocks.push_back(bcid);
  }
  o.md5 = md5.finish();
  o.number = static_cast<uint32_t>(o.blocks.size());
  o.gcid = content_id_of(o.blocks);
  o.committed = true;
  return made;
}

// Makes finished objects visible to lookups and saves them. One transaction for the whole batch
// saves a commit for each small file.
void storage_store::save_new_objects(std::vector<new_object>& made) {
  if (made.empty())
    return;
  // Every block file is in place: the blocks and the objects they make are
  // saved in one transaction.
  std::lock_guard<std::mutex> g(lock_);
  begin_locked();
  bool saved = true;
  for (const new_object& m : made) {
    const storage_object& o = m.object;
    for (size_t i = 0; i < o.blocks.size(); ++i) {
      // A block's MD5 is worked out when a client names it.
      saved = saved &&
              note_block_locked(o.blocks[i], m.block_sizes[i], std::string());
    }
    // Not tied to `saved`: the objects are kept in memory even when the database refused them, and
    // a restart then forgets the batch. A copy is passed, since the callers hand `made`'s objects
    // back.
    keep_object_locked(o);
    saved = saved && save_object_locked(o);
  }
  end_locked(saved);
}

std::optional<storage_object> storage_store::put_read(
    std::string name,
    int64_t now_ms,
    const std::function<bool(std::string_view&)>& next_block) {
  auto o = make_object(std::move(name), now_ms, next_block);
  if (!o)
    return std::nullopt;
  std::vector<new_object> made;
  made.push_back(std::move(*o));
  save_new_objects(made);
  return std::move(made.front().object);
}

// The paths are in content order, so the files read one after another give the content. An object
// still open gives nothing, while an empty committed one gives an empty list.
std::optional<std::vector<std::string>> storage_store::content_files(
    std::string_view id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end() || !it->second.committed)
    return std::nullopt;
  std::vector<std::string> paths;
  for (const std::string& b : it->second.blocks)
    paths.push_back(block_path(b));
  return paths;
}

// The one place that puts an object into objects_, so that ids_by_gcid_ names committed objects
// only and each id in it is found in objects_. The lookups below rely on this and do not check
// again.
void storage_store::keep_object_locked(storage_object o) {
  storage_object& slot = objects_[o.id];
  // The old index entry is removed before the slot is overwritten, while its old gcid can still be
  // read. An emptied set is dropped with its key.
  if (slot.committed) {
    auto it = ids_by_gcid_.find(slot.gcid);
    if (it != ids_by_gcid_.end()) {
      it->second.erase(o.id);
      if (it->second.empty())
        ids_by_gcid_.erase(it);
    }
  }
  slot = std::move(o);
  if (slot.committed)
    ids_by_gcid_[slot.gcid].insert(slot.id);
}

// Several objects may share a gcid; the first id in the set is taken. The pointer leads into
// objects_ and holds only while the caller keeps lock_, so callers copy what they need.
const storage_object* storage_store::first_committed_locked(
    std::string_view gcid) const {
  auto it = ids_by_gcid_.find(gcid);
  if (it == ids_by_gcid_.end() || it->second.empty())
    return nullptr;
  return &objects_.find(*it->second.begin())->second;
}

// Returns each committed object whose gcid and md5 both match, as copies; the md5 is compared as
// raw bytes, not hex.
std::vector<storage_object> storage_store::find(std::string_view gcid,
                                                std::string_view md5) const {
  std::vector<storage_object> out;
  std::lock_guard<std::mutex> g(lock_);
  auto it = ids_by_gcid_.find(gcid);
  if (it == ids_by_gcid_.end())
    return out;
  for (const std::string& id : it->second) {
    const storage_object& o = objects_.find(id)->second;
    if (o.md5 == md5)
      out.push_back(o);
  }
  return out;
}

std::optional<storage_object> storage_store::find_by_gcid(
    std::string_view gcid) const {
  std::lock_guard<std::mutex> g(lock_);
  if (const storage_object* o = first_committed_locked(gcid))
    return *o;
  return std::nullopt;
}

std::string storage_store::id_of_gcid(std::string_view gcid) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = ids_by_gcid_.find(gcid);
  return it == ids_by_gcid_.end() || it->second.empty() ? std::string()
                                                        : *it->second.begin();
}

// The answer has one entry for each gcid asked, in the same order, with an empty string for an
// unknown one, so callers can match them by index. One lock for the whole list gives a single
// consistent view.
std::vector<std::string> storage_store::ids_of_gcids(
    const std::vector<std::string_view>& gcids) const {
  std::vector<std::string> ids;
  ids.reserve(gcids.size());
  std::lock_guard<std::mutex> g(lock_);
  for (std::string_view gcid : gcids) {
    auto it = ids_by_gcid_.find(gcid);
    ids.push_back(it == ids_by_gcid_.end() || it->second.empty()
                      ? std::string()
                      : *it->second.begin());
  }
  return ids;
}

std::optional<std::vector<std::string>> storage_store::block_list(
    std::string_view gcid) const {
  std::lock_guard<std::mutex> g(lock_);
  if (const storage_object* o = first_committed_locked(gcid))
    return o->blocks;
  return std::nullopt;
}

// Forgets objects and blocks but keeps tokens, so clients stay signed in. Block files stay on the
// disk too, and the same content stored later finds its file by name and size.
void storage_store::reset() {
  std::lock_guard<std::mutex> g(lock_);
  objects_.clear();
  ids_by_gcid_.clear();
  // A digest turn under way keeps its own reference; at its next look it finds the object gone and
  // stops.
  running_.clear();
  block_sizes_.clear();
  md5_of_block_.clear();
  if (db_)
    exec_sql(db_,
             "BEGIN IMMEDIATE; DELETE FROM storage_object_blocks;"
             " DELETE FROM storage_objects; DELETE FROM storage_blocks;"
             " COMMIT;",
             nullptr);
}

}  // namespace cloud
