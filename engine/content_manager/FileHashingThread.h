// FileHashingThread: digests one file for the hashing pool, on one of the
// pool's worker threads, and fills the job's results (HashInfo,
// engine/upload/hash_info.h).
//
// Result codes: 1 done; 3 no read buffer; 4 the file could not be opened or
// read, or went away; 5 another program holds it or access was refused; 7
// cancelled; 8 the file changed while it was read. Only a job with code 1
// carries results that identify the file: after a failure the digests
// describe what was read before it. The gcid is twenty 0xFF bytes for a file
// without blocks, the block hash itself for a one-block file, else the SHA-1
// of the block hashes end to end.
//
// The method. The file is read in chunks of 4 MiB, each chunk once, in
// pieces of 256 KiB, and every digest is fed from the bytes read: the
// whole-file MD5, the chunk's MD5 (which becomes the block's MD5), and for
// each 4 KiB sub-block its own MD5 and its weak rolling checksum
// (common/crypto/checksum.h). A file of one chunk is digested on the worker
// alone, each piece while it is in the CPU's cache. A larger file is read by
// the worker, which feeds the whole-file MD5 (the one digest that must see the
// bytes in order) and hands each whole chunk to a few block helpers of the
// job (kHashBlockHelpers threads, started for the job and joined before it
// ends); they make the chunks' blocks side by side and the worker takes the
// blocks back in file order. The bytes are still read once: the helpers
// digest the chunk buffer the worker read into (a few 4 MiB buffers go
// round). Every chunk makes one block right away: its block
// hash is the SHA-1 of its sub-block MD5s end to end, and its signature is one
// gzip member (dll_factory::gzip_compress) of this table, all integers 32-bit
// little-endian (the deflate state is made once per job and reset between
// blocks):
//
//   N                         number of distinct weak checksums
//   N checksums               each distinct value once, ascending
//   entries, to the end       16-byte MD5, offset in the block, length: one
//                             per distinct sub-block MD5, ascending by MD5;
//                             of equal sub-blocks the last one's offset
//
// (the entry count is (length - 4 - 4N) / 24). The table is built straight
// from the sub-blocks' records, so a finished block holds only the packed
// form (its strong and weak tables stay empty).
//
// Watching the file. The file is opened once and read at increasing
// offsets; the handle is closed while the job waits in a pause (and opened
// again after), so a paused job never keeps a removed file's space in use.
// Before each chunk the path is looked at again: a size other than the one
// the pool measured, or another file under the name, ends the job with code
// 8; a path that is gone ends it with code 4. After the last chunk the
// path's stat must still equal the one taken when the file was first opened
// (same file, size, write and change time), else code 8: an edit that keeps
// the size is caught too, so a job never mixes old and new content under one
// identity (within the file system's timestamp granularity).
//
// Control. The job's control word is read before the first chunk, after
// every piece and chunk and before every block: 1 cancels (code 7), 2
// pauses (the worker looks again every 500 ms). After every 5001 sub-blocks
// (about 19.5 MiB, counted at the end of each piece) the worker sleeps 1 ms,
// leaving the disk and the CPU a breath for the rest of the machine.
//
// Ending. Run() digests, signals the job's completion, and only then calls
// the pool's tick hook, so the tick it triggers always finds the job done.
// After the signal nothing of the job or the event is touched again.
//
// Thread-safety: one object per job, run once on one worker thread. The file
// is reached through platform::current_file_system().
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/dll_factory/dll_utility.h"
#include "engine/content_manager/DelegateSimpleThreadPool.h"
#include "engine/database/sync_path.h"
#include "engine/upload/hash_info.h"
#include "platform/base/task.h"
#include "platform/base/waitable_task.h"

namespace engine {

// Control words.
inline constexpr uint32_t kHashRun = 0;
inline constexpr uint32_t kHashCancel = 1;
inline constexpr uint32_t kHashPause = 2;

// Result codes.
inline constexpr uint32_t kHashNone = 0;
inline constexpr uint32_t kHashDone = 1;
inline constexpr uint32_t kHashNoBuffer = 3;
inline constexpr uint32_t kHashReadFailed = 4;
inline constexpr uint32_t kHashHeld = 5;
inline constexpr uint32_t kHashCancelled = 7;
inline constexpr uint32_t kHashChanged = 8;

// Kinds (who owns the finished job).
inline constexpr uint32_t kHashLocalChange = 0;
inline constexpr uint32_t kHashDownloadCheck = 1;

// Sizes.
inline constexpr uint32_t kHashChunkSize = 4194304;  // one block
inline constexpr uint32_t kHashSubBlockSize = 4096;
inline constexpr uint32_t kHashSubBlocksPerBlock = 1024;
// A chunk is read in pieces of this size (64 sub-blocks).
inline constexpr uint32_t kHashReadSize = 262144;
// Threads that make the blocks of a file of more than one chunk beside the
// worker that reads it (fewer when the machine has fewer cores).
inline constexpr uint32_t kHashBlockHelpers = 3;

using WaitableEvent = platform::completion_signal;

// One 4 KiB (or shorter, at the end) piece of a block.
struct sub_block_record {
  uint8_t md5[16];
  uint32_t checksum = 0;  // rolling_checksum
  uint32_t offset = 0;    // within its block
  uint32_t length = 0;
};

// The uncompressed signature table (above) of a block's sub-blocks, given in
// block order.
std::string hashing_signature_table(
    const std::vector<sub_block_record>& sub_blocks);

class FileHashingThread : public DelegateSimpleThread::Delegate {
 public:
  // `done` and `job` stay the pool's; `file` is where the pool found the
  // job's file; `on_finished` runs on the worker after `done` is signalled
  // (the pool passes a post of its tick).
  FileHashingThread(WaitableEvent* done,
                    HashInfo* job,
                    local_path file,
                    platform::closure on_finished);
  ~FileHashingThread() override;
  FileHashingThread(const FileHashingThread&) = delete;
  FileHashingThread& operator=(const FileHashingThread&) = delete;

  // Replaces the finish hook (before Run()).
  void set_on_finished(platform::closure on_finished) {
    on_finished_ = std::move(on_finished);
  }
  // The worker's entry: DoWork, signal, then the finish hook.
  void Run() override;
  // Digests the file into the job; answers and stores the result code.
  uint32_t DoWork();

 private:
  uint32_t chunk_loop(std::string* block_hashes);
  // Waits while the control word is 2, closing `file` first; false when it
  // is 1 (cancelled).
  template <class File>
  bool wait_while_paused(File* file);
  WaitableEvent* const done_;
  HashInfo* const job_;
  const local_path file_;
  platform::closure on_finished_;
};

}  // namespace engine
