// HashInfo: one hashing job, the record the hashing pool (hash_pool.h) keeps
// for a file waiting to be digested and hands back to the job's owner once a
// worker (file_hashing_thread.h) has digested it.
//
// A file is digested in blocks of 4 MiB. Each block (HashInfo::BlockHash)
// carries its block hash (SHA-1 over the MD5s of its 4 KiB sub-blocks, in
// order), the MD5 of its bytes, its length and its signature (the gzip'd
// table of its sub-blocks' MD5s and weak checksums, file_hashing_thread.h).
// The file as a whole gets a content id, the gcid: twenty 0xFF bytes for a
// file without blocks, the block hash itself for a one-block file, else the
// SHA-1 of the block hashes end to end.
//
// Result codes (kHash*): 1 done; 3 no read buffer; 4 the file could not be
// opened or read, or went away; 5 another program holds it or access was
// refused; 7 cancelled; 8 the file changed while it was read. Only a job
// with code 1 carries results that identify the file: after a failure the
// digests describe what was read before it.
//
// Thread-safety: a job is a plain value owned by one holder at a time. While
// a worker digests it, the pool's thread writes only `control` and the
// worker reads it (an atomic); the worker writes the results before it
// signals the job's completion, and the pool reads them only after it has
// seen that signal. Block records are shared by reference count and are not
// changed once made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

// Control words.
inline constexpr int32_t kHashRun = 0;
inline constexpr int32_t kHashCancel = 1;
inline constexpr int32_t kHashPause = 2;

// Result codes.
inline constexpr int32_t kHashNone = 0;
inline constexpr int32_t kHashDone = 1;
inline constexpr int32_t kHashNoBuffer = 3;
inline constexpr int32_t kHashReadFailed = 4;
inline constexpr int32_t kHashHeld = 5;
inline constexpr int32_t kHashCancelled = 7;
inline constexpr int32_t kHashChanged = 8;

// Kinds (who owns the finished job).
inline constexpr int32_t kHashLocalChange = 0;
inline constexpr int32_t kHashDownloadCheck = 1;

// Sizes.
inline constexpr uint32_t kHashChunkSize = 4194304;  // one block
inline constexpr uint32_t kHashSubBlockSize = 4096;
inline constexpr uint32_t kHashSubBlocksPerBlock = 1024;

struct HashInfo {
  struct BlockHash {
    std::string block_hash;  // 20 raw bytes
    std::string block_md5;   // 16 raw bytes
    uint32_t length = 0;     // bytes
    std::string signature;   // one gzip member
  };

  HashInfo() = default;
  // Copies field by field (the control word and the running flag by value).
  HashInfo(const HashInfo& other);
  HashInfo& operator=(const HashInfo& other);

  std::atomic<int32_t> control{kHashRun};  // kHashRun, kHashCancel, kHashPause
  std::atomic<bool> running{false};        // handed to a worker
  int32_t result = kHashNone;
  server_path path;         // the job's identity in the pool
  server_path second_path;  // the journal record the owner reads
  local_path base_folder;   // folder the server path lies in (sync root)
  std::string path_hash;    // 16 raw bytes
  std::string action_id;    // raw bytes
  std::string gcid;         // 20 raw bytes
  std::string file_md5;     // 16 raw bytes
  std::vector<std::shared_ptr<const BlockHash>> block_list;  // file order
  uint64_t size = 0;  // measured when the pool took the job
  int32_t kind = kHashLocalChange;
  // Where the file was found when the pool took the job (the stored local
  // path, else base folder + server path); empty when it could not be.
  local_path local_file;
};

}  // namespace engine
