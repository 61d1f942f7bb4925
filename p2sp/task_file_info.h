// task_file_info: where a download's file goes, how large it is and which
// byte ranges of it are already written. Part of the task's status record,
// whose lock it is bound to.
//
// The size is 0 until a non-zero size is stored; storing one sets
// `size_known`, which nothing clears. Lengths that speak of the download
// (downloaded_length, is_complete) count only once the size is known;
// received_length counts the ranges whatever the size.
//
// The full path is the plain concatenation of the folder and the name:
// callers give the folder with its trailing separator.
//
// Thread-safety: every accessor holds the bound lock, which the task's
// controller and data file manager also hold for their own fields. The two
// flag bytes are read and written directly, on the frame thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/com_utility/mutex.h"
#include "common/values/range_queue.h"

namespace p2sp {

class task_file_info {
 public:
  explicit task_file_info(mutex* lock) : lock_(lock) {}
  virtual ~task_file_info() = default;

  void set_file_name(const std::u16string& name);
  std::u16string get_file_name();
  void set_directory(const std::u16string& directory);
  std::u16string get_directory();
  std::u16string get_full_path();

  void set_file_size(uint64_t size);
  uint64_t get_file_size();

  void add_ranges(const range_queue& ranges);
  void remove_ranges(const range_queue& ranges);
  void add_range(const byte_range& range);
  void remove_range(const byte_range& range);
  // The received ranges become their union with `given`; `*fresh` becomes
  // the parts of `given` that were not received yet (cleared first).
  void merge_ranges(const range_queue& given, range_queue* fresh);
  void set_ranges(const range_queue& ranges);
  void get_ranges(range_queue* out);
  void get_range_array(std::vector<byte_range>* out);
  void clear_ranges();

  // Total of the received ranges once the size is known, else 0.
  uint64_t downloaded_length();
  // The size is known and the received ranges add up to it.
  bool is_complete();
  uint64_t received_length();

  uint8_t file_exists = 0;  // the data file has been made or opened
  uint8_t size_known = 0;

 private:
  std::u16string file_name_;  // guarded by *lock_
  std::u16string directory_;  // guarded by *lock_
  uint64_t file_size_ = 0;    // guarded by *lock_
  range_queue received_;      // guarded by *lock_
  mutex* lock_;
};

}  // namespace p2sp
