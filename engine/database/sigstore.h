// SigStoreSqlite: "sigstore.db" (schema version 1), block signatures keyed
// by the block's hash as lower-case hexadecimal text.
//
//   CREATE TABLE sigstore (  hash TEXT PRIMARY KEY NOT NULL,
//     sig BLOB NOT NULL,  size INTEGER NOT NULL,  held INTEGER)
//   CREATE INDEX hash  ON sigstore (hash)
//
// The engine completes the block lists the file cache reads
// (FileCacheSqlite::read_block_hashes) with it: fill_signatures looks every
// listed hash up, fills in the signature and size it finds, and turns the
// hash text into raw bytes. store_signatures writes them: the hashing of a
// local file gives every block its signature (replacing a stored one); a
// received file's blocks come with their sizes only and never overwrite a
// signature already stored. Any stored version is taken as it is.
//
// The first scan of a large folder hands the store thousands of hashed files
// a second, and nothing reads the store meanwhile: store_signatures_later
// writes them on the store's writer thread ("sigstore", started on the first
// such write), in the order they were given, so that the hashing's hand-over
// does not wait for SQLite. Every other operation of the store waits for the
// writes handed over before it (fill_signatures sees them, clear removes
// them), and close() writes what is left before it closes.
//
// Thread-safety: fill_signatures, store_signatures, store_signatures_later,
// wait_for_writes and clear may be called from several threads (the store's
// lock serialises the SQL); opening and closing belong to the owner's thread
// (the sync thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/engine_store.h"

namespace engine {

// One block of a block list.
struct signature_record {
  std::string hash;   // hex text, raw bytes once fill_signatures ran
  std::string sig;    // the signature bytes
  uint32_t size = 0;  // kept with the signature
  uint32_t held = 0;  // kept with the row; read by nobody
};

class SigStoreSqlite : public EngineStoreSqlite {
 public:
  static constexpr int32_t kCurrentVersion = 1;

  SigStoreSqlite();
  ~SigStoreSqlite() override;

  // Accepts any stored version, unchanged.
  bool upgrade(int32_t stored) override;
  // True when the table "sigstore" does not exist.
  bool table_missing() override;
  bool create_tables() override;
  // Deletes every row in one transaction.
  bool clear() override;

  // For every record in order: when a row of its `hash` text exists, sets
  // `sig` and `size` from it (else leaves them); then replaces `hash` with
  // the bytes it spells when it is valid hexadecimal. One transaction; true
  // when it commits (an empty list included). On failure the records already
  // handled keep their changes.
  bool fill_signatures(std::vector<signature_record>& records);

  // Writes one row per record whose `hash` (hex text) is not empty, in one
  // transaction: a record with signature bytes inserts or replaces its row,
  // one without them is added only when its hash has no row yet (an empty
  // signature is stored). True when the transaction commits (an empty list
  // included); on failure nothing is written.
  bool store_signatures(const std::vector<signature_record>& records);
  // store_signatures on the writer thread, after every write handed over
  // before it. A failure is the store's own (a damaged file is reported as
  // by any statement); nothing is told to the caller.
  void store_signatures_later(std::vector<signature_record> records);
  // Returns once every write handed to store_signatures_later has run.
  void wait_for_writes();
  // Writes what is waiting, ends the writer thread, then closes.
  bool close() override;

 private:
  void writer_main();

  std::mutex mutex_;  // serialises the reads, the writes and clear

  std::mutex queue_lock_;  // guards the members below
  std::condition_variable queue_wake_;  // a batch queued, or the end
  std::condition_variable queue_done_;  // a batch written
  std::deque<std::vector<signature_record>> queue_;
  bool writing_ = false;  // the writer holds a batch taken off the queue
  bool ending_ = false;
  std::thread writer_;
};

}  // namespace engine
