// HashInfo: the result of hashing one file, handed from change tracking to
// the upload pipeline (and from the download side's checks of received
// files); HashInfo::BlockHash: the hashing result of one 4 MiB block.
//
// A BlockHash is made and filled by its producer (a hashing thread, or the
// download task when it loads stored signatures) and read on the sync thread,
// so it is shared across threads by reference count:
//
//   platform::com_ptr<HashInfo::BlockHash> block(new HashInfo::BlockHash);
//   block->gcid = ...; block->md5 = ...; block->length = ...;
//   info.blocks.push_back(block);
//
// A new BlockHash has no reference: the first com_ptr takes it. The count is
// changed atomically, and the object deletes itself through its virtual
// destructor when the last reference goes, on whichever thread that is.
//
// Signatures. While a block is hashed its producer keeps two tables, the
// strong one (16-byte MD5 of each distinct 4096-byte segment -> its offset,
// length and MD5) and the weak one (the segments' rolling checksums). Once it
// has packed them into `packed_signatures` (one gzip member) it empties them,
// so a finished BlockHash holds either the tables or their packed form. The
// packed layout is the producer's: the hashing threads and the loader of
// stored signatures each document theirs.
//
// The fields other than the reference count are plain values: the producer
// writes them before it hands the block over, readers only read.
//
// HashInfo itself is the hashing job's record, a value copied field by field;
// the control word and the running flag are atomics because the job's owner
// and its hashing thread both touch them while the job runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"
#include "platform/com/com.h"

namespace engine {

struct HashInfo {
  class BlockHash {
   public:
    struct strong_entry {
      uint32_t offset = 0;  // of the segment in the block
      uint32_t length = 0;
      std::string md5;  // 16 raw bytes
    };

    BlockHash() = default;
    BlockHash(const BlockHash&) = delete;
    BlockHash& operator=(const BlockHash&) = delete;

    // Thread-safe; Release deletes the object with its last reference and
    // answers the count left.
    uint32_t AddRef();
    uint32_t Release();

    std::string gcid;  // 20 raw bytes: SHA-1 of the segments' MD5s
    std::string md5;   // 16 raw bytes
    uint32_t length = 0;
    std::string packed_signatures;  // one gzip member; see above
    std::unordered_map<std::string, strong_entry> strong_signatures;
    std::unordered_set<uint32_t> weak_signatures;

   protected:
    virtual ~BlockHash();

   private:
    std::atomic<uint32_t> refs_{0};
  };

  using block_ref = platform::com_ptr<BlockHash>;

  HashInfo() = default;
  // Copied field by field; the two control fields are read once each.
  HashInfo(const HashInfo& other);
  HashInfo& operator=(const HashInfo& other);

  std::atomic<uint32_t> control{0};  // 0 run, 1 cancel, 2 pause
  std::atomic<bool> running{false};
  uint32_t result = 0;  // the hashing job's result code
  server_path path;
  std::u16string second_path;  // the completion reads the journal by it
  std::u16string base_folder;
  std::string path_hash;  // 16 raw bytes
  std::string action_id;
  std::string gcid;               // 20 raw bytes
  std::string file_md5;           // 16 raw bytes
  std::vector<block_ref> blocks;  // one per 4 MiB, in file order
  uint64_t size = 0;
  uint32_t kind = 0;  // 0 a local change, 1 a download check

  // The journal record the change intake wrote for a new file, by the
  // fields that tell one new file's record from another's (the path and
  // the action id are the job's), with the journal generation of that
  // write; generation 0 holds none. The hand-over of the hashed file takes
  // the record from here rather than reading it back while that write is
  // still the record's last.
  struct intake_record {
    uint64_t generation = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    int64_t ns = 0;
    uint8_t url = 0;
  };
  intake_record intake;
};

// The journal's block list of a hashed file: block i takes the gcid and MD5
// of info.blocks[i], number i, progress 0 and its range in a file of
// info.size bytes by 4 MiB blocks (the last one shorter).
std::vector<block_base> block_list_from_hash_info(const HashInfo& info);

}  // namespace engine
