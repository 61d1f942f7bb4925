#include "engine/content_manager/FileHashingThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "common/crypto/block_signature.h"
#include "common/crypto/checksum.h"
#include "common/crypto/md5.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint32_t kSleepEverySubBlocks = 5000;  // then 1 ms, every 5001st
constexpr auto kPauseLook = std::chrono::milliseconds(500);

void put_u32(std::string* out, uint32_t v) {
  const char bytes[4] = {
      static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
      static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out->append(bytes, 4);
}

// The code of a file that could not be opened (or looked at) for `error`.
uint32_t open_failure_code(uint32_t error) {
  return error == platform::kErrorSharingViolation ||
                 error == platform::kErrorAccessDenied
             ? kHashHeld
             : kHashReadFailed;
}

bool same_file(const platform::file_stat& a, const platform::file_stat& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Makes one block from its bytes: the chunk's MD5, each sub-block's MD5 and
// weak checksum, then the block hash and the packed signature. Fed in pieces
// that start on a sub-block's boundary.
class block_digester {
 public:
  block_digester() {
    sub_blocks_.reserve(kHashSubBlocksPerBlock);
    digests_.assign(kHashSubBlocksPerBlock * md5_context::digest_size, 0);
  }

  void feed(const uint8_t* bytes, size_t size) {
    // A group of sub-blocks at a time, small enough to stay in the CPU's
    // cache while the chunk's MD5, the sub-blocks' MD5s (several side by
    // side) and their checksums go over it.
    constexpr size_t kGroup = 64 * kHashSubBlockSize;
    for (size_t at = 0; at < size;) {
      const size_t group = std::min(kGroup, size - at);
      const uint8_t* from = bytes + at;
      chunk_.update(from, group);
      uint8_t* digest = digests_.data() + sub_blocks_.size() * 16;
      const size_t whole = group / kHashSubBlockSize;
      md5_of_whole_segments(from, whole, digest);
      if (group % kHashSubBlockSize != 0)
        md5_context::digest_of(from + whole * kHashSubBlockSize,
                               group % kHashSubBlockSize,
                               digest + whole * 16);
      for (size_t in_group = 0; in_group < group;) {
        const uint32_t length = static_cast<uint32_t>(
            std::min<size_t>(kHashSubBlockSize, group - in_group));
        sub_block_record& r = sub_blocks_.emplace_back();
        std::memcpy(r.md5, digest, 16);
        digest += 16;
        r.checksum = rolling_checksum(from + in_group, length);
        r.offset = in_block_;
        r.length = length;
        in_block_ += length;
        in_group += length;
      }
      at += group;
    }
  }

  // The block of everything fed since the last one; kHashDone, or the code
  // that ends the job.
  uint32_t finish(HashInfo::block_ref* out) {
    uint8_t chunk_md5[md5_context::digest_size];
    chunk_.final(chunk_md5);
    HashInfo::block_ref block(new HashInfo::BlockHash);
    // feed() left the sub-blocks' MD5s end to end in digests_.
    block->gcid = block_id_of_segment_digests(digests_.data(),
                                              sub_blocks_.size() * 16);
    block->md5.assign(reinterpret_cast<const char*>(chunk_md5), 16);
    block->length = in_block_;
    const std::string table = hashing_signature_table(sub_blocks_);
    sub_blocks_.clear();
    in_block_ = 0;
    if (packer_.pack(table.data(), table.size(), &block->packed_signatures) !=
        0) {
      ZLOG_ERROR("block signature could not be compressed");
      return kHashNoBuffer;
    }
    *out = std::move(block);
    return kHashDone;
  }

  // Forgets what was fed (a chunk that was not read whole).
  void drop() {
    uint8_t unused[md5_context::digest_size];
    chunk_.final(unused);
    sub_blocks_.clear();
    in_block_ = 0;
  }

 private:
  md5_context chunk_;
  std::vector<sub_block_record> sub_blocks_;  // of the block being digested
  std::vector<uint8_t> digests_;  // their MD5s end to end (16 KiB)
  dll_factory::gzip_packer packer_;  // one deflate state for every block
  uint32_t in_block_ = 0;
};

// The block helpers of one job and the file's MD5 beside them: the worker
// fills a chunk buffer and hands it over; the MD5 thread feeds the chunks to
// the whole-file MD5 in the order they were handed over, while the helpers
// make their blocks; the worker takes the blocks back in that order. The
// worker so only reads: the MD5, the one digest that needs every byte in
// order, never waits for a read. A buffer goes round again once both are
// done with it. Every call but the helpers' and the MD5 thread's own loops
// is the worker's.
class block_helpers {
 public:
  // Starts up to `count` helpers with a buffer each and one more, and the
  // MD5 thread; false when no helper, no MD5 thread or no buffer could be
  // had (the caller digests alone).
  bool start(uint32_t count) {
    for (uint32_t i = 0; i < count + 1; ++i) {
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow)
                                            uint8_t[kHashChunkSize]);
      if (!buffer)
        break;
      free_.push_back(std::move(buffer));
    }
    for (uint32_t i = 0; i + 1 < free_.size(); ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (!threads_.empty()) {
      try {
        threads_.emplace_back([this] { digest_whole(); });
        return true;
      } catch (const std::system_error&) {
      }
    }
    free_.clear();
    return false;
  }

  ~block_helpers() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_helpers_.notify_all();
    wake_md5_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }

  // A buffer to read the next chunk into; waits for one while every buffer
  // is out, moving finished blocks (in order) to `blocks` meanwhile. Null
  // when a finished block ended the job (its code in `code`).
  uint8_t* next_buffer(std::vector<HashInfo::block_ref>* blocks,
                       uint32_t* code) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      take_finished(blocks, code);
      if (*code != kHashDone)
        return nullptr;
      if (!free_.empty()) {
        filling_ = std::move(free_.back());
        free_.pop_back();
        return filling_.get();
      }
      wake_worker_.wait(hold);
    }
  }

  // Hands over the buffer from next_buffer holding `length` bytes: to the
  // whole-file MD5 and, when `make_block`, to the helpers (a chunk cut short
  // by a failure or a cancel goes to the MD5 alone, which digests whatever
  // was read).
  void hand_over(uint32_t length, bool make_block) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      order_.push_back({std::move(filling_), length, make_block, !make_block,
                        false, kHashDone, {}});
      if (make_block)
        waiting_.push_back(&order_.back());
      md5_waiting_.push_back(&order_.back());
    }
    if (make_block)
      wake_helpers_.notify_one();
    wake_md5_.notify_one();
  }

  // Waits for every chunk handed over and moves the blocks, in order, to
  // `blocks`, up to the first one that failed (its code in `code`); then
  // writes the MD5 of every byte handed over to `md5` (16 bytes).
  void finish(std::vector<HashInfo::block_ref>* blocks,
              uint32_t* code,
              uint8_t* md5) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      take_finished(blocks, code);
      if (order_.empty() || *code != kHashDone)
        break;
      wake_worker_.wait(hold);
    }
    // After a failure the later chunks' blocks are not wanted, but the MD5
    // takes every chunk that was read: wait until no helper works on a
    // chunk and the MD5 has had them all (their buffers are freed here,
    // under the lock).
    wake_worker_.wait(hold, [this] {
      return busy_ == 0 && md5_waiting_.empty() && !md5_busy_;
    });
    order_.clear();
    waiting_.clear();
    whole_.final(md5);
  }

 private:
  struct chunk {
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t length = 0;
    bool make_block = true;
    bool done = false;      // the helper's block is made (or not wanted)
    bool md5_done = false;  // fed to the whole-file MD5
    uint32_t code = kHashDone;
    HashInfo::block_ref block;
  };

  // Under the lock.
  void take_finished(std::vector<HashInfo::block_ref>* blocks,
                     uint32_t* code) {
    while (!order_.empty() && order_.front().done &&
           order_.front().md5_done) {
      chunk& c = order_.front();
      if (c.code != kHashDone) {
        *code = c.code;
        return;
      }
      if (c.make_block)
        blocks->push_back(std::move(c.block));
      free_.push_back(std::move(c.buffer));
      order_.pop_front();
    }
  }

  void serve() {
    block_digester digester;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_helpers_.wait(hold,
                         [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_)
        return;
      chunk* c = waiting_.front();
      waiting_.pop_front();
      ++busy_;
      hold.unlock();
      digester.feed(c->buffer.get(), c->length);
      HashInfo::block_ref block;
      const uint32_t code = digester.finish(&block);
      hold.lock();
      c->block = std::move(block);
      c->code = code;
      c->done = true;
      --busy_;
      wake_worker_.notify_one();
    }
  }

  // The MD5 thread: the chunks in the order handed over.
  void digest_whole() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_md5_.wait(hold,
                     [this] { return stopping_ || !md5_waiting_.empty(); });
      if (stopping_)
        return;
      chunk* c = md5_waiting_.front();
      md5_waiting_.pop_front();
      md5_busy_ = true;
      hold.unlock();
      whole_.update(c->buffer.get(), c->length);
      hold.lock();
      c->md5_done = true;
      md5_busy_ = false;
      wake_worker_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_helpers_;
  std::condition_variable wake_md5_;
  std::condition_variable wake_worker_;
  std::vector<std::thread> threads_;  // the helpers, then the MD5 thread
  std::vector<std::unique_ptr<uint8_t[]>> free_;
  std::unique_ptr<uint8_t[]> filling_;  // the worker's, between the calls
  std::deque<chunk> order_;    // handed over, in file order
  std::deque<chunk*> waiting_;  // handed over, no helper has it yet
  std::deque<chunk*> md5_waiting_;  // handed over, not yet fed to the MD5
  md5_context whole_;  // the MD5 thread's while it runs, else the worker's
  uint32_t busy_ = 0;           // helpers digesting a chunk
  bool md5_busy_ = false;       // the MD5 thread digesting a chunk
  bool stopping_ = false;
};

// How many block helpers a job of `size` bytes starts.
uint32_t helpers_for(uint64_t size) {
  if (size <= kHashChunkSize)
    return 0;
  const uint32_t cores = std::thread::hardware_concurrency();
  const uint64_t chunks = (size + kHashChunkSize - 1) / kHashChunkSize;
  return static_cast<uint32_t>(std::min<uint64_t>(
      {kHashBlockHelpers, cores > 1 ? cores - 1 : 1, chunks}));
}

}  // namespace

std::string hashing_signature_table(
    const std::vector<sub_block_record>& sub_blocks) {
  std::vector<uint32_t> sums;
  sums.reserve(sub_blocks.size());
  for (const sub_block_record& s : sub_blocks)
    sums.push_back(s.checksum);
  std::sort(sums.begin(), sums.end());
  sums.erase(std::unique(sums.begin(), sums.end()), sums.end());

  // Sorted by MD5 with block order kept among equals, so the last of each
  // run of equal MD5s is the latest sub-block.
  std::vector<const sub_block_record*> by_md5;
  by_md5.reserve(sub_blocks.size());
  for (const sub_block_record& s : sub_blocks)
    by_md5.push_back(&s);
  std::stable_sort(by_md5.begin(), by_md5.end(),
                   [](const sub_block_record* a, const sub_block_record* b) {
                     return std::memcmp(a->md5, b->md5, 16) < 0;
                   });

  std::string out;
  out.reserve(4 + 4 * sums.size() + 24 * by_md5.size());
  put_u32(&out, static_cast<uint32_t>(sums.size()));
  for (uint32_t v : sums)
    put_u32(&out, v);
  for (size_t i = 0; i < by_md5.size(); ++i) {
    if (i + 1 < by_md5.size() &&
        std::memcmp(by_md5[i]->md5, by_md5[i + 1]->md5, 16) == 0)
      continue;  // a later sub-block has the same MD5
    out.append(reinterpret_cast<const char*>(by_md5[i]->md5), 16);
    put_u32(&out, by_md5[i]->offset);
    put_u32(&out, by_md5[i]->length);
  }
  return out;
}

FileHashingThread::FileHashingThread(WaitableEvent* done,
                                     HashInfo* job,
                                     local_path file,
                                     platform::closure on_finished)
    : done_(done),
      job_(job),
      file_(std::move(file)),
      on_finished_(std::move(on_finished)) {}

FileHashingThread::~FileHashingThread() = default;

void FileHashingThread::Run() {
  DoWork();
  // The job and the event may be gone as soon as the signal is out.
  platform::closure finished = std::move(on_finished_);
  done_->signal();
  if (finished)
    finished();
}

uint32_t FileHashingThread::DoWork() {
  std::string block_hashes;
  const uint32_t code = chunk_loop(&block_hashes);
  job_->gcid = content_id_of_blocks(block_hashes);
  if (block_hashes.empty())
    job_->blocks.clear();
  job_->result = code;
  return code;
}

template <class File>
bool FileHashingThread::wait_while_paused(File* file) {
  while (job_->control.load(std::memory_order_relaxed) == kHashPause) {
    file->reset();
    std::this_thread::sleep_for(kPauseLook);
  }
  return job_->control.load(std::memory_order_relaxed) != kHashCancel;
}

uint32_t FileHashingThread::chunk_loop(std::string* block_hashes) {
  // The working tables are made here, on the thread that digests: the
  // pool's thread builds one of these objects for every file it starts.
  std::unique_ptr<block_digester> alone;  // a file of one chunk
  std::unique_ptr<block_helpers> helpers;  // a larger one
  std::unique_ptr<uint8_t[]> piece_buffer;
  if (const uint32_t count = helpers_for(job_->size)) {
    helpers = std::make_unique<block_helpers>();
    if (!helpers->start(count))
      helpers.reset();
  }
  if (!helpers) {
    alone = std::make_unique<block_digester>();
    piece_buffer.reset(new (std::nothrow) uint8_t[kHashReadSize]);
    if (!piece_buffer)
      return kHashNoBuffer;
  }

  platform::file_system& fs = platform::current_file_system();
  const std::string path = platform::utf16_to_utf8(file_.str());
  md5_context whole;  // a file digested alone; else the helpers' MD5 thread
  uint64_t offset = 0;
  uint32_t sleep_counter = 0;
  uint32_t code = kHashDone;
  bool read_failed = false;
  std::unique_ptr<platform::readable_file> file;
  platform::file_stat opened;  // when first opened
  bool was_opened = false;
  std::vector<HashInfo::block_ref> blocks;  // made by the helpers, in order

  // Opens the file when it is not open (at first, or after a pause closed
  // it): it must be the file first opened.
  auto open_file = [&]() -> uint32_t {
    if (file)
      return kHashDone;
    if (uint32_t error = fs.open_for_read(path, &file))
      return open_failure_code(error);
    platform::file_stat st;
    if (file->stat(&st) != platform::kErrorSuccess)
      return kHashReadFailed;
    if (was_opened && !same_file(st, opened))
      return kHashChanged;  // replaced while the job was paused
    if (!was_opened)
      opened = st;
    was_opened = true;
    return kHashDone;
  };
  // Moves the helpers' finished blocks to the job.
  auto keep_blocks = [&] {
    for (HashInfo::block_ref& b : blocks) {
      block_hashes->append(b->gcid);
      job_->blocks.push_back(std::move(b));
    }
    blocks.clear();
  };

  if (!wait_while_paused(&file))
    code = kHashCancelled;
  while (code == kHashDone) {
    platform::file_stat now;
    if (uint32_t error = fs.stat(path, &now)) {
      code = open_failure_code(error);
      break;
    }
    if (now.size != job_->size || (was_opened && !same_file(now, opened))) {
      code = kHashChanged;
      break;
    }

    // The chunk: alone, read in pieces small enough to stay in the CPU's
    // cache while every digest goes over them; with helpers, read whole into
    // a chunk buffer that the MD5 thread and a helper digest side by side.
    uint8_t* chunk_buffer = nullptr;
    if (helpers) {
      chunk_buffer = helpers->next_buffer(&blocks, &code);
      keep_blocks();
      if (!chunk_buffer)
        break;
    }
    uint32_t in_block = 0;
    bool end_of_file = false;
    while (code == kHashDone && in_block < kHashChunkSize) {
      code = open_file();
      if (code != kHashDone)
        break;
      const size_t want =
          std::min<size_t>(kHashReadSize, kHashChunkSize - in_block);
      uint8_t* bytes =
          chunk_buffer ? chunk_buffer + in_block : piece_buffer.get();
      size_t got = 0;
      if (file->read_at(offset, bytes, want, &got) != platform::kErrorSuccess) {
        read_failed = true;
        break;
      }
      if (alone) {
        whole.update(bytes, got);
        alone->feed(bytes, got);
      }
      in_block += static_cast<uint32_t>(got);
      offset += got;
      sleep_counter += static_cast<uint32_t>(
          (got + kHashSubBlockSize - 1) / kHashSubBlockSize);
      if (sleep_counter > kSleepEverySubBlocks) {
        sleep_counter = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A read that brought nothing (the end) has nothing to pause after.
      if (got != 0 && !wait_while_paused(&file)) {
        code = kHashCancelled;
        break;
      }
      if (got < want) {
        end_of_file = true;  // reads come short only at the end
        break;
      }
    }
    if (code != kHashDone || read_failed || in_block == 0) {
      if (alone)
        alone->drop();
      else if (in_block != 0)
        helpers->hand_over(in_block, false);  // its bytes to the MD5 alone
      break;
    }
    if (helpers) {
      helpers->hand_over(in_block, true);
    } else {
      std::unique_ptr<platform::readable_file> no_file;
      if (!wait_while_paused(&no_file)) {
        code = kHashCancelled;
        break;
      }
      HashInfo::block_ref block;
      code = alone->finish(&block);
      if (code != kHashDone)
        break;
      block_hashes->append(block->gcid);
      job_->blocks.push_back(std::move(block));
    }
    if (code == kHashDone && !wait_while_paused(&file))
      code = kHashCancelled;
    if (end_of_file)
      break;
  }
  uint8_t digest[md5_context::digest_size];
  const bool helpers_used = helpers != nullptr;
  if (helpers) {
    uint32_t helper_code = kHashDone;
    helpers->finish(&blocks, &helper_code, digest);
    keep_blocks();
    if (code == kHashDone)
      code = helper_code;
    helpers.reset();
  }

  if (code == kHashDone && !read_failed && was_opened) {
    platform::file_stat end;
    if (uint32_t error = fs.stat(path, &end))
      code = open_failure_code(error);
    else if (!platform::same_version(end, opened))
      code = kHashChanged;
  }
  if (!helpers_used)
    whole.final(digest);
  job_->file_md5.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  if (read_failed && code != kHashChanged)
    code = kHashReadFailed;
  return code;
}

}  // namespace engine
