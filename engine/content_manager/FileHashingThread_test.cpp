#include "engine/content_manager/FileHashingThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/block_signature.h"
#include "common/dll_factory/dll_utility.h"
#include "engine/content_manager/hashing_test_util.h"
#include "platform/error/win32_error.h"

namespace engine {
namespace {

using namespace hashing_test;

std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string unhex(const char* text) {
  std::string out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2)
    out += static_cast<char>(std::stoi(std::string(text + i, 2), nullptr, 16));
  return out;
}

class FileHashing : public HashingFixture {
 protected:
  // A job for the file `name` in the test folder, measured as the pool
  // would measure it.
  HashInfo job_for(const std::string& name) {
    HashInfo job;
    job.path = server_path(platform::utf8_to_utf16("/" + name));
    std::error_code ec;
    const auto size = std::filesystem::file_size(dir_ / name, ec);
    job.size = ec ? 0 : size;
    return job;
  }

  // Runs the job as a worker would and answers its code.
  uint32_t hash(HashInfo* job) {
    WaitableEvent done;
    bool finished = false;
    const local_path file(platform::utf8_to_utf16(utf8(dir_)) +
                          job->path.str());
    FileHashingThread worker(&done, job, file, [&] {
      // Runs after the signal.
      finished = done.is_signalled();
    });
    worker.Run();
    EXPECT_TRUE(finished);
    return job->result;
  }

  std::string file(const std::string& name) const { return utf8(dir_ / name); }
};

void expect_digests(const HashInfo& job, const std::string& content) {
  const expected_digests e = expect_for(content);
  EXPECT_EQ(hex(e.gcid), hex(job.gcid));
  EXPECT_EQ(hex(e.file_md5), hex(job.file_md5));
  ASSERT_EQ(e.block_hashes.size(), job.blocks.size());
  for (size_t i = 0; i < e.block_hashes.size(); ++i) {
    EXPECT_EQ(hex(e.block_hashes[i]), hex(job.blocks[i]->gcid)) << i;
    EXPECT_EQ(hex(e.block_md5s[i]), hex(job.blocks[i]->md5)) << i;
    EXPECT_EQ(e.block_lengths[i], job.blocks[i]->length) << i;
  }
}

TEST_F(FileHashing, DigestsMatchOpenSslComputedVectors) {
  struct {
    const char* name;
    size_t size;
    size_t blocks;
  } const cases[] = {
      {"empty", 0, 0},
      {"ten_thousand", 10000, 1},  // sub-blocks 4096, 4096, 1808
      {"one_block", kHashChunkSize, 1},
      {"one_block_and_a_byte", kHashChunkSize + 1, 2},
      // Read in pieces: a second block of one and a bit pieces, the last
      // sub-block short.
      {"ragged", kHashChunkSize + kHashReadSize + 5000, 2},
      // More chunks than the block helpers have buffers: the buffers go
      // round and the blocks come back in file order.
      {"several_blocks", 6 * kHashChunkSize + 3 * kHashReadSize + 777, 7},
  };
  // The sub-blocks' MD5s one by one and several side by side (a width the
  // processor lacks runs at the widest it has).
  struct width_limit {
    ~width_limit() { limit_segment_digest_width(0); }
  } lifted_at_the_end;
  for (const size_t width : {size_t{1}, size_t{8}}) {
    limit_segment_digest_width(width);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " width " << width);
      const std::string content = random_bytes(c.size, 7);
      write_file(dir_ / c.name, content);
      HashInfo job = job_for(c.name);
      ASSERT_EQ(kHashDone, hash(&job));
      EXPECT_EQ(c.blocks, job.blocks.size());
      expect_digests(job, content);
    }
  }

  // The rules the vectors stand for, spelled out.
  HashInfo one = job_for("one_block");
  hash(&one);
  EXPECT_EQ(one.gcid, one.blocks[0]->gcid);
  EXPECT_EQ(one.file_md5, one.blocks[0]->md5);
  HashInfo empty = job_for("empty");
  hash(&empty);
  EXPECT_EQ(std::string(20, '\xFF'), empty.gcid);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(empty.file_md5));
  HashInfo two = job_for("one_block_and_a_byte");
  hash(&two);
  EXPECT_EQ(1u, two.blocks[1]->length);
  EXPECT_EQ(sha1_of(two.blocks[0]->gcid + two.blocks[1]->gcid), two.gcid);
}

TEST_F(FileHashing, EachByteIsReadOnceAndAFailureKeepsTheBlocksBeforeIt) {
  // Several chunks, so that the block helpers digest what the worker read.
  const size_t size = 5 * kHashChunkSize + 1000;
  const std::string content = random_bytes(size, 21);
  write_file(dir_ / "f", content);
  age(dir_ / "f");
  HashInfo whole = job_for("f");
  ASSERT_EQ(kHashDone, hash(&whole));
  expect_digests(whole, content);
  // Pieces of 256 KiB, none read twice (the last one short).
  EXPECT_EQ((size + kHashReadSize - 1) / kHashReadSize, fs_.reads(file("f")));

  struct {
    const char* name;
    std::function<void(HashInfo*)> arrange;
    uint32_t code;
    size_t read;  // the bytes the file's MD5 is of
  } const cases[] = {
      // The third chunk's first read fails: the two chunks before it were
      // handed to the helpers and come back as blocks.
      {"read_error",
       [this](HashInfo*) {
         fs_.fail_read(file("f"), platform::kErrorIoDevice,
                       2 * (kHashChunkSize / kHashReadSize) + 1);
       },
       kHashReadFailed, 2 * kHashChunkSize},
      // Cancelled after the third chunk's first piece: that piece counts in
      // the file's MD5, though the chunk makes no block.
      {"cancelled",
       [this](HashInfo* job) {
         fs_.on_read(file("f"), [job](uint64_t n) {
           if (n == 2 * (kHashChunkSize / kHashReadSize) + 1)
             job->control = kHashCancel;
         });
       },
       kHashCancelled, 2 * kHashChunkSize + kHashReadSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.clear();
    HashInfo job = job_for("f");
    c.arrange(&job);
    EXPECT_EQ(c.code, hash(&job));
    EXPECT_EQ(hex(md5_of(content.substr(0, c.read))), hex(job.file_md5));
    ASSERT_EQ(2u, job.blocks.size());
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(whole.blocks[i]->gcid, job.blocks[i]->gcid) << i;
      EXPECT_EQ(whole.blocks[i]->md5, job.blocks[i]->md5) << i;
    }
  }
}

TEST_F(FileHashing, SignatureLayoutKeepsTheLastOfEqualSubBlocks) {
  // Two equal sub-blocks of zeros and one byte 0x01: checksums 0 and
  // 0x00010001; MD5s 620f0b67... (4096 zeros) and 55a54008... (0x01).
  std::string content(8192, '\0');
  content += '\x01';
  write_file(dir_ / "f", content);
  HashInfo job = job_for("f");
  ASSERT_EQ(kHashDone, hash(&job));
  ASSERT_EQ(1u, job.blocks.size());
  const std::string& sig = job.blocks[0]->packed_signatures;
  // One gzip member with the fixed header.
  ASSERT_GE(sig.size(), 18u);
  EXPECT_EQ(unhex("1f8b08000000000002ff"), sig.substr(0, 10));
  std::string table;
  ASSERT_EQ(0, dll_factory::gzip_decompress(sig.data(), sig.size(), &table));
  const std::string expected =
      le32(2) + le32(0) + le32(0x00010001) +                    //
      unhex("55a54008ad1ba589aa210d2629c1df41") + le32(8192) +  //
      le32(1) +                                                 //
      unhex("620f0b67a91f7f74151bc5be745b7110") + le32(4096) +  //
      le32(4096);
  EXPECT_EQ(hex(expected), hex(table));
  // The gzip trailer: CRC-32 and length of the table.
  EXPECT_EQ(le32(static_cast<uint32_t>(table.size())),
            sig.substr(sig.size() - 4));
}

TEST_F(FileHashing, SignatureChecksumsEqualTheByteAtATimeValues) {
  const std::string content = random_bytes(5 * kHashSubBlockSize + 7, 3);
  write_file(dir_ / "f", content);
  HashInfo job = job_for("f");
  ASSERT_EQ(kHashDone, hash(&job));
  std::string table;
  ASSERT_EQ(0, dll_factory::gzip_decompress(
                   job.blocks[0]->packed_signatures.data(),
                   job.blocks[0]->packed_signatures.size(), &table));
  std::set<uint32_t> expected;
  for (size_t at = 0; at < content.size(); at += kHashSubBlockSize)
    expected.insert(
        checksum_byte_at_a_time(content.substr(at, kHashSubBlockSize)));
  uint32_t n = 0;
  std::memcpy(&n, table.data(), 4);
  ASSERT_EQ(expected.size(), n);
  std::set<uint32_t> stored;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, table.data() + 4 + 4 * i, 4);
    stored.insert(v);
  }
  EXPECT_EQ(expected, stored);
  // Six distinct sub-blocks: six entries of 24 bytes after the checksums.
  EXPECT_EQ(4 + 4 * n + 6 * 24, table.size());
}

TEST_F(FileHashing, ResultCodesThroughTheFileSystem) {
  const uint32_t two_chunks = kHashChunkSize + 10;
  struct {
    const char* name;
    std::function<void(platform::fault_file_system&, const std::string& path)>
        arrange;
    uint32_t code;
  } const cases[] = {
      {"missing", [](platform::fault_file_system&, const std::string&) {},
       kHashReadFailed},
      {"held",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.fail_open(p, platform::kErrorSharingViolation);
       },
       kHashHeld},
      {"denied",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.fail_open(p, platform::kErrorAccessDenied);
       },
       kHashHeld},
      {"read_error",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.fail_read(p, platform::kErrorIoDevice, 2);
       },
       kHashReadFailed},
      {"vanishes_between_chunks",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.vanish_after_reads(p, 1);
       },
       kHashReadFailed},
      {"grows_between_chunks",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.on_read(p, [p](uint64_t n) {
           if (n == 1)
             std::ofstream(p, std::ios::binary | std::ios::app) << "more";
         });
       },
       kHashChanged},
      {"same_size_edit_between_chunks",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.on_read(p, [p](uint64_t n) {
           if (n == 1) {
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(kHashChunkSize + 1);
             f.put('X');
           }
         });
       },
       kHashChanged},
      {"replaced_between_chunks",
       [](platform::fault_file_system& fs, const std::string& p) {
         fs.on_read(p, [p](uint64_t n) {
           if (n == 1) {
             std::filesystem::copy_file(p, p + ".new");
             std::filesystem::rename(p + ".new", p);
           }
         });
       },
       kHashChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "missing") {
      write_file(dir_ / c.name, random_bytes(two_chunks, 5));
      age(dir_ / c.name);
    }
    HashInfo job = job_for(c.name);
    if (std::string(c.name) == "missing")
      job.size = two_chunks;
    c.arrange(fs_, file(c.name));
    EXPECT_EQ(c.code, hash(&job));
  }

  // The measured size no longer holds before the first chunk.
  write_file(dir_ / "resized", "abc");
  HashInfo job = job_for("resized");
  job.size = 4;
  EXPECT_EQ(kHashChanged, hash(&job));
}

TEST_F(FileHashing, SameSizeEditOfTheLastChunkIsCaught) {
  // One chunk only: no later size check would see the edit, the final
  // comparison with the stat taken at the open does.
  const std::string p = file("f");
  write_file(p, random_bytes(10000, 9));
  age(p);
  fs_.on_read(p, [p](uint64_t n) {
    if (n == 1) {
      std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
      f.put('X');
    }
  });
  HashInfo job = job_for("f");
  EXPECT_EQ(kHashChanged, hash(&job));
}

TEST_F(FileHashing, CancelledBeforeTheFirstChunk) {
  write_file(dir_ / "f", "abc");
  HashInfo job = job_for("f");
  job.control = kHashCancel;
  EXPECT_EQ(kHashCancelled, hash(&job));
  EXPECT_EQ(0u, fs_.opens(file("f")));
}

// A worker that pauses itself inside its first read; the test then resumes
// or cancels it.
class PausedHashing : public FileHashing {
 protected:
  void start_paused(const std::string& content) {
    write_file(dir_ / "f", content);
    job_ = job_for("f");
    fs_.on_read(file("f"), [this](uint64_t n) {
      if (n == 1) {
        job_.control = kHashPause;
        paused_ = true;
      }
    });
    worker_ = std::thread([this] { hash(&job_); });
    // Paused for real once the worker has let go of the file.
    ASSERT_TRUE(test_kit::eventually(
        [this] { return paused_.load() && fs_.open_handles(file("f")) == 0; }));
  }
  void TearDown() override {
    if (worker_.joinable())
      worker_.join();
    FileHashing::TearDown();
  }

  HashInfo job_;
  std::atomic<bool> paused_{false};
  std::thread worker_;
};

TEST_F(PausedHashing, ResumedJobReopensTheFileAndFinishes) {
  const std::string content = random_bytes(kHashChunkSize + 100, 11);
  start_paused(content);
  job_.control = kHashRun;
  worker_.join();
  EXPECT_EQ(kHashDone, job_.result);
  expect_digests(job_, content);
  // The handle was closed while the job slept, and opened again after.
  EXPECT_EQ(2u, fs_.opens(file("f")));
}

TEST_F(PausedHashing, CancelDuringAPauseEndsTheJob) {
  start_paused(random_bytes(kHashChunkSize + 100, 11));
  job_.control = kHashCancel;
  worker_.join();
  EXPECT_EQ(kHashCancelled, job_.result);
  EXPECT_EQ(1u, fs_.opens(file("f")));
}

TEST(HashingSignature, TableOfNoSubBlocksIsACountOfZero) {
  EXPECT_EQ(le32(0), hashing_signature_table({}));
}

}  // namespace
}  // namespace engine
