// fault_file_system: the test double of the file-system seam
// (file_system.h). It passes every call to a real file system underneath and
// injects, per path, the failures a test asks for:
//
//   platform::fault_file_system fs;
//   platform::set_file_system_for_testing(&fs);
//   fs.fail_open(path, platform::kErrorSharingViolation, 1);  // held once
//   fs.vanish_after_reads(other, 2);      // gone after its second read
//   fs.on_read(third, [&](uint64_t n) { if (n == 1) rewrite(third); });
//   ...
//   platform::set_file_system_for_testing(nullptr);
//
// Rules match the path exactly as the caller spells it. A rule with a count
// fires that many times and is then spent; kForever never runs out. Reads
// are numbered per path from 1, over every handle opened on the path, from
// the double's construction or the last clear().
//
// "Vanished" means what a file removed by another program looks like: its
// path stats and opens as kErrorFileNotFound, while handles opened before
// keep reading (as on POSIX). The file on disk is left alone.
//
// Thread-safety: every member may be called from any thread; rules are
// guarded by one lock, which is not held while a hook runs (a hook may
// change rules or the real file). Hooks run on the reading thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"

namespace platform {

class fault_file_system : public file_system {
 public:
  static constexpr int kForever = -1;

  explicit fault_file_system(file_system& base = posix_file_system());
  ~fault_file_system() override;

  // The next `times` opens of `path` answer `error` (opening nothing).
  void fail_open(const std::string& path, uint32_t error, int times = kForever);
  // The next `times` stats of `path` answer `error`.
  void fail_stat(const std::string& path, uint32_t error, int times = kForever);
  // Read number `nth` of `path` answers `error` (with nothing read).
  void fail_read(const std::string& path, uint32_t error, uint64_t nth);
  // The next `times` listings of `folder` answer `error`.
  void fail_list(const std::string& folder,
                 uint32_t error,
                 int times = kForever);
  // The next `times` renames from `path`, removals of `path` and creations
  // of `path` answer `error` (doing nothing).
  void fail_rename(const std::string& path,
                   uint32_t error,
                   int times = kForever);
  void fail_remove(const std::string& path,
                   uint32_t error,
                   int times = kForever);
  void fail_create(const std::string& path,
                   uint32_t error,
                   int times = kForever);
  // Reorders every listing that succeeded (a file system that returns
  // names in another order); null keeps the order underneath.
  void reorder_listings(std::function<void(std::vector<fs_entry>&)> reorder);
  // After read number `reads` of `path` has returned, the path is gone (see
  // above); 0 makes it gone at once.
  void vanish_after_reads(const std::string& path, uint64_t reads);
  // Calls `hook` with the read's number after each read of `path` that
  // succeeded, before the read returns to its caller.
  void on_read(const std::string& path, std::function<void(uint64_t)> hook);
  // Forgets every rule, hook and count.
  void clear();

  // Opens that reached the file system underneath, per path and in order.
  uint64_t opens(const std::string& path) const;
  std::vector<std::string> open_log() const;
  // Reads of `path` so far (failed ones included).
  uint64_t reads(const std::string& path) const;
  // Handles of `path` opened and not yet closed.
  uint64_t open_handles(const std::string& path) const;
  // The read-ahead hints given on handles of `path` (offset, length), in
  // order; each is passed on to the file underneath.
  std::vector<std::pair<uint64_t, uint64_t>> read_aheads(
      const std::string& path) const;

  uint32_t open_for_read(const std::string& path,
                         std::unique_ptr<readable_file>* out) override;
  uint32_t stat(const std::string& path, file_stat* out) override;
  uint32_t list(const std::string& folder, std::vector<fs_entry>* out) override;
  uint32_t rename(const std::string& from, const std::string& to) override;
  uint32_t remove_file(const std::string& path) override;
  uint32_t create_new_file(const std::string& path,
                           const std::string& bytes) override;

 private:
  class file;
  struct counted_error {
    uint32_t error = 0;
    int times = 0;
  };
  struct path_rules {
    counted_error open, stat, list, rename, remove, create;
    std::map<uint64_t, uint32_t> read_errors;  // read number to error
    uint64_t vanish_after = UINT64_MAX;        // reads before the path goes
    std::function<void(uint64_t)> hook;
    uint64_t opens = 0;
    uint64_t handles = 0;  // open wrappers
    uint64_t reads = 0;
    std::vector<std::pair<uint64_t, uint64_t>> read_aheads;
  };

  // Takes one firing of `rule`; its error, or 0 when it does not fire.
  static uint32_t take(counted_error& rule);
  bool vanished_locked(const path_rules& r) const {
    return r.reads >= r.vanish_after;
  }
  // Counts a read of `path`; the error to inject, or 0.
  uint32_t begin_read(const std::string& path, uint64_t* number);
  void end_read(const std::string& path, uint64_t number);
  void read_ahead(const std::string& path, uint64_t offset, uint64_t length);
  void closed(const std::string& path);

  file_system& base_;
  mutable std::mutex lock_;
  std::map<std::string, path_rules> rules_;              // guarded by lock_
  std::vector<std::string> open_log_;                    // guarded by lock_
  std::function<void(std::vector<fs_entry>&)> reorder_;  // guarded by lock_
};

}  // namespace platform
