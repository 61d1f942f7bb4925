/*
 * Keeps block signatures in a SQLite table: reads and direct writes run on the caller's thread,
 * queued batches on one writer thread. The queue has its own lock, apart from the one held around
 * the SQL, so handing a batch over does not wait for a running transaction. fill_signatures and
 * clear drain the queue before they take the SQL lock; the writer needs that lock for its batch,
 * so the reverse order would deadlock.
 */
#include "engine/database/sigstore.h"

#include <pthread.h>

#include <utility>

namespace engine {

namespace {

enum sigstore_statement_site {
  kSiteLookup,
  kSiteReplace,
  kSiteAddMissing,
};

}  // namespace

SigStoreSqlite::SigStoreSqlite() : EngineStoreSqlite(kCurrentVersion) {}

SigStoreSqlite::~SigStoreSqlite() {
  // The writer must be joined while the members it uses still exist; destroying a joinable
  // std::thread would end the process.
  SigStoreSqlite::close();
}

bool SigStoreSqlite::close() {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    ending_ = true;
  }
  queue_wake_.notify_all();
  // Joined without queue_lock_, which the writer needs to take its remaining batches and to
  // return.
  if (writer_.joinable())
    writer_.join();
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    // Left true, a writer started after reopening would return at its first empty queue yet stay
    // joinable, so no thread would be started for later batches.
    ending_ = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return EngineStoreSqlite::close();
}

void SigStoreSqlite::store_signatures_later(
    std::vector<signature_record> records) {
  if (records.empty())
    return;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.push_back(std::move(records));
    if (!writer_.joinable())
      writer_ = std::thread(&SigStoreSqlite::writer_main, this);
  }
  queue_wake_.notify_one();
}

void SigStoreSqlite::wait_for_writes() {
  std::unique_lock<std::mutex> hold(queue_lock_);
  // An empty queue alone is not enough: the last batch leaves it before its rows are written.
  queue_done_.wait(hold, [this] { return queue_.empty() && !writing_; });
}

void SigStoreSqlite::writer_main() {
  pthread_setname_np(pthread_self(), "sigstore");
  std::unique_lock<std::mutex> hold(queue_lock_);
  for (;;) {
    queue_wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty())
      return;  // ending, and every batch written
    std::vector<signature_record> batch = std::move(queue_.front());
    queue_.pop_front();
    // Set before the unlock, so no waiter can see the queue empty and the batch unaccounted for.
    writing_ = true;
    hold.unlock();
    store_signatures(batch);
    // Frees the records before the lock is taken again, so callers queueing batches don't wait for
    // it.
    batch = {};
    hold.lock();
    writing_ = false;
    queue_done_.notify_all();
  }
}

bool SigStoreSqlite::upgrade(int32_t) {
  return true;
}

bool SigStoreSqlite::table_missing() {
  return !table_exists("sigstore");
}

bool SigStoreSqlite::create_tables() {
  return exec(
             "CREATE TABLE sigstore (  hash TEXT PRIMARY KEY NOT NULL,  sig "
             "BLOB NOT NULL,  size INTEGER NOT NULL,  held INTEGER)") &&
         exec("CREATE INDEX hash  ON sigstore (hash)");
}

bool SigStoreSqlite::clear() {
  wait_for_writes();
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite_transaction tx(this);
  return tx.begin() && exec("DELETE FROM sigstore") && tx.commit();
}

bool SigStoreSqlite::fill_signatures(std::vector<signature_record>& records) {
  wait_for_writes();
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt =
      statement(kSiteLookup, "SELECT sig,size FROM sigstore WHERE hash=?");
  if (!stmt)
    return false;
  for (signature_record& record : records) {
    statement_scope scope(stmt);
    bind_text(stmt, 1, record.hash);
    int rc = step(stmt);
    if (rc == SQLITE_ROW) {
      record.sig = column_bytes(stmt, 0);
      record.size = static_cast<uint32_t>(sqlite3_column_int64(stmt, 1));
    } else if (rc != SQLITE_DONE) {
      return false;
    }
    // Must follow the lookup, which needs the text: "0a0b" becomes the two bytes 0a 0b, and a
    // second pass over the same list would no longer find its row.
    decode_hex_strict(record.hash, &record.hash);
  }
  return tx.commit();
}

bool SigStoreSqlite::store_signatures(
    const std::vector<signature_record>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  for (const signature_record& record : records) {
    // NOT NULL would not stop an empty text from becoming a row.
    if (record.hash.empty())
      continue;
    // A block's signature follows from its bytes: a new one may replace the
    // stored one, but a block known by its hash alone keeps it.
    sqlite3_stmt* stmt =
        record.sig.empty()
            ? statement(kSiteAddMissing,
                        "INSERT OR IGNORE INTO sigstore (hash,sig,size,held) "
                        "VALUES (?,?,?,?)")
            : statement(kSiteReplace,
                        "INSERT OR REPLACE INTO sigstore (hash,sig,size,held) "
                        "VALUES (?,?,?,?)");
    if (!stmt)
      return false;
    statement_scope scope(stmt);
    bind_text(stmt, 1, record.hash);
    bind_blob(stmt, 2, record.sig);  // never NULL: zero bytes at least
    sqlite3_bind_int64(stmt, 3, record.size);
    sqlite3_bind_int64(stmt, 4, record.held);
    if (step(stmt) != SQLITE_DONE)
      return false;
  }
  return tx.commit();
}

}  // namespace engine
