// Shared pieces of the hashing tests: file contents and their digests
// computed here, straight on OpenSSL (never through the engine's own digest
// classes), a gate that holds a worker inside a read, and a thread with a
// loop on a clock of its own for the pool to live on.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/content_manager/FileHashingThread.h"
#include "platform/base/clock.h"
#include "platform/base/task_thread.h"
#include "platform/base/waitable_task.h"
#include "platform/fs/fault_file_system.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"

namespace engine {
namespace hashing_test {

using test_kit::random_bytes;

inline void write_file(const std::filesystem::path& p,
                       const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of `size` bytes that holds no data (a hole): its size can be large
// without writing it.
inline void write_sparse_file(const std::filesystem::path& p, uint64_t size) {
  write_file(p, "");
  std::filesystem::resize_file(p, size);
}

// Moves the file's write time back a day, so that a write at once afterwards
// gets a write time of its own whatever the timestamp granularity.
inline void age(const std::filesystem::path& p) {
  std::filesystem::last_write_time(
      p, std::filesystem::last_write_time(p) - std::chrono::hours(24));
}

inline std::string ossl_digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(1, EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr));
  return std::string(reinterpret_cast<char*>(out), n);
}
inline std::string md5_of(const std::string& b) {
  return ossl_digest(EVP_md5(), b);
}
inline std::string sha1_of(const std::string& b) {
  return ossl_digest(EVP_sha1(), b);
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// rsync's weak checksum one byte at a time, bytes taken as signed values.
inline uint32_t checksum_byte_at_a_time(const std::string& bytes) {
  uint32_t s1 = 0, s2 = 0;
  for (char c : bytes) {
    s1 += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    s2 += s1;
  }
  return (s2 << 16) + (s1 & 0xFFFF);
}

// What hashing a file of `content` must give.
struct expected_digests {
  std::string gcid;
  std::string file_md5;
  std::vector<std::string> block_hashes;
  std::vector<std::string> block_md5s;
  std::vector<uint32_t> block_lengths;
};

inline expected_digests expect_for(const std::string& content) {
  expected_digests e;
  e.file_md5 = md5_of(content);
  std::string all_hashes;
  for (size_t at = 0; at < content.size(); at += kHashChunkSize) {
    const std::string block = content.substr(at, kHashChunkSize);
    std::string sub_md5s;
    for (size_t s = 0; s < block.size(); s += kHashSubBlockSize)
      sub_md5s += md5_of(block.substr(s, kHashSubBlockSize));
    e.block_hashes.push_back(sha1_of(sub_md5s));
    e.block_md5s.push_back(md5_of(block));
    e.block_lengths.push_back(static_cast<uint32_t>(block.size()));
    all_hashes += e.block_hashes.back();
  }
  if (all_hashes.empty())
    e.gcid = std::string(20, '\xFF');
  else if (all_hashes.size() == 20)
    e.gcid = all_hashes;
  else
    e.gcid = sha1_of(all_hashes);
  return e;
}

// Holds the readers of chosen paths inside their first read until released.
class read_gate {
 public:
  // Installs the hook on `path` in `fs`.
  void hold(platform::fault_file_system& fs, const std::string& path) {
    {
      std::lock_guard<std::mutex> l(lock_);
      held_.insert(path);
    }
    fs.on_read(path, [this, path](uint64_t n) {
      std::unique_lock<std::mutex> l(lock_);
      if (n != 1)
        return;
      inside_.insert(path);
      changed_.notify_all();
      changed_.wait(l, [&] { return !held_.count(path); });
    });
  }
  // True once a reader of `path` waits inside the gate.
  bool wait_inside(const std::string& path) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, std::chrono::milliseconds(test_kit::kWaitMs),
                             [&] { return inside_.count(path) > 0; });
  }
  void release(const std::string& path) {
    std::lock_guard<std::mutex> l(lock_);
    held_.erase(path);
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard<std::mutex> l(lock_);
    held_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<std::string> held_;    // guarded by lock_
  std::set<std::string> inside_;  // guarded by lock_
};

// The thread the pool lives on, standing in for the sync thread; its loop
// runs on a manual clock, so the pool's 200 ms tick fires only when the
// test moves the clock.
class pool_thread {
 public:
  pool_thread() : thread_("pool_thread") {
    platform::task_thread::options o;
    o.loop_clock = &clock_;
    EXPECT_TRUE(thread_.start(o));
  }
  ~pool_thread() { thread_.stop(); }

  // Runs `fn` on the thread and returns once it has run.
  void run(std::function<void()> fn) {
    struct call : platform::waitable_task {
      explicit call(std::function<void()> f) : fn(std::move(f)) {}
      void Run() override { fn(); }
      std::function<void()> fn;
    };
    ASSERT_TRUE(
        platform::run_waitable_task(*thread_.task_runner(), FROM_HERE,
                                    std::make_unique<call>(std::move(fn))));
  }
  // Moves the thread's clock and waits until what fell due has run.
  void advance(uint64_t ms) {
    clock_.advance(ms);
    run([] {});
  }
  // Tasks queued on the thread (delayed ones included).
  size_t queued() const { return thread_.task_runner()->pending_count(); }

 private:
  platform::manual_clock clock_;
  platform::task_thread thread_;
};

// Installs a fault_file_system as the current file system and gives the
// test a folder of its own.
class HashingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    platform::set_file_system_for_testing(&fs_);
  }
  void TearDown() override {
    gate_.release_all();
    platform::set_file_system_for_testing(nullptr);
  }

  std::string utf8(const std::filesystem::path& p) const { return p.string(); }

  std::filesystem::path dir_;
  platform::fault_file_system fs_;
  read_gate gate_;
};

}  // namespace hashing_test
}  // namespace engine
