#include "engine/content_manager/FileHashingThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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
  // The working tables are made here, on the thread that digests: the
  // pool's thread builds one of these objects for every file it starts.
  sub_blocks_.reserve(kHashSubBlocksPerBlock);
  digests_.assign(kHashSubBlocksPerBlock * md5_context::digest_size, 0);
  std::string block_hashes;
  const uint32_t code = chunk_loop(&block_hashes);
  job_->gcid = content_id_of_blocks(block_hashes);
  if (block_hashes.empty())
    job_->blocks.clear();
  job_->result = code;
  sub_blocks_.clear();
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
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHashReadSize]);
  if (!buffer)
    return kHashNoBuffer;

  platform::file_system& fs = platform::current_file_system();
  const std::string path = platform::utf16_to_utf8(file_.str());
  md5_context whole, chunk, sub;
  uint64_t offset = 0;
  uint32_t sleep_counter = 0;
  uint32_t code = kHashDone;
  bool read_failed = false;
  std::unique_ptr<platform::readable_file> file;
  platform::file_stat opened;  // when first opened
  bool was_opened = false;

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

    // The chunk, read in pieces small enough to stay in the CPU's cache
    // while every digest goes over them.
    sub_blocks_.clear();
    uint32_t in_block = 0;
    bool end_of_file = false;
    while (code == kHashDone && in_block < kHashChunkSize) {
      code = open_file();
      if (code != kHashDone)
        break;
      const size_t want =
          std::min<size_t>(kHashReadSize, kHashChunkSize - in_block);
      size_t got = 0;
      if (file->read_at(offset, buffer.get(), want, &got) !=
          platform::kErrorSuccess) {
        read_failed = true;
        break;
      }
      for (size_t at = 0; at < got;) {
        const uint32_t length = static_cast<uint32_t>(
            std::min<size_t>(kHashSubBlockSize, got - at));
        const uint8_t* bytes = buffer.get() + at;
        whole.update(bytes, length);
        chunk.update(bytes, length);
        sub.update(bytes, length);
        sub_block_record& r = sub_blocks_.emplace_back();
        sub.final(r.md5);
        r.checksum = rolling_checksum(bytes, length);
        r.offset = in_block;
        r.length = length;
        in_block += length;
        at += length;
        offset += length;
        if (sleep_counter++ >= kSleepEverySubBlocks) {
          sleep_counter = 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!wait_while_paused(&file)) {
          code = kHashCancelled;
          break;
        }
      }
      if (got < want) {
        end_of_file = true;  // reads come short only at the end
        break;
      }
    }
    uint8_t chunk_md5[md5_context::digest_size];
    chunk.final(chunk_md5);
    if (code != kHashDone || read_failed || in_block == 0)
      break;
    code = build_block(chunk_md5, block_hashes);
    if (code == kHashDone && !wait_while_paused(&file))
      code = kHashCancelled;
    if (end_of_file)
      break;
  }

  if (code == kHashDone && !read_failed && was_opened) {
    platform::file_stat end;
    if (uint32_t error = fs.stat(path, &end))
      code = open_failure_code(error);
    else if (!platform::same_version(end, opened))
      code = kHashChanged;
  }
  uint8_t digest[md5_context::digest_size];
  whole.final(digest);
  job_->file_md5.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  if (read_failed && code != kHashChanged)
    code = kHashReadFailed;
  return code;
}

uint32_t FileHashingThread::build_block(const uint8_t chunk_md5[16],
                                        std::string* block_hashes) {
  std::unique_ptr<platform::readable_file> no_file;
  if (!wait_while_paused(&no_file))
    return kHashCancelled;

  HashInfo::block_ref block(new HashInfo::BlockHash);
  uint32_t length = 0;
  uint8_t* d = digests_.data();
  for (const sub_block_record& r : sub_blocks_) {
    std::memcpy(d, r.md5, 16);
    d += 16;
    length += r.length;
  }
  block->gcid = block_id_of_segment_digests(
      digests_.data(), static_cast<size_t>(d - digests_.data()));
  block->md5.assign(reinterpret_cast<const char*>(chunk_md5), 16);
  block->length = length;
  const std::string table = hashing_signature_table(sub_blocks_);
  if (packer_.pack(table.data(), table.size(), &block->packed_signatures) !=
      0) {
    ZLOG_ERROR("block signature could not be compressed");
    return kHashNoBuffer;
  }
  sub_blocks_.clear();
  block_hashes->append(block->gcid);
  job_->blocks.push_back(std::move(block));
  return kHashDone;
}

}  // namespace engine
