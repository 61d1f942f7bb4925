/*
 * Keeps a download's name, folder, size and received ranges behind one borrowed lock. Each method
 * takes that lock for its whole body and copies values in or out, so callers get no reference into
 * guarded fields. The range methods all work on one set, and the length and completeness queries
 * total it afresh at each call.
 */
#include "p2sp/task_file_info.h"

namespace p2sp {

void task_file_info::set_file_name(const std::u16string& name) {
  mutex_scoped_lock guard(lock_);
  file_name_ = name;
}

std::u16string task_file_info::get_file_name() {
  mutex_scoped_lock guard(lock_);
  return file_name_;
}

void task_file_info::set_directory(const std::u16string& directory) {
  mutex_scoped_lock guard(lock_);
  directory_ = directory;
}

std::u16string task_file_info::get_directory() {
  mutex_scoped_lock guard(lock_);
  return directory_;
}

// Reads both parts under one lock, so a concurrent change cannot slip in between them as it could
// between two getter calls.
std::u16string task_file_info::get_full_path() {
  mutex_scoped_lock guard(lock_);
  return directory_ + file_name_;
}

void task_file_info::set_file_size(uint64_t size) {
  mutex_scoped_lock guard(lock_);
  file_size_ = size;
  // On a fresh object a stored 0 leaves the flag down, so an empty download of unknown size is not
  // complete although 0 equals 0.
  if (size != 0)
    size_known = 1;
}

uint64_t task_file_info::get_file_size() {
  mutex_scoped_lock guard(lock_);
  return file_size_;
}

void task_file_info::add_ranges(const range_queue& ranges) {
  mutex_scoped_lock guard(lock_);
  for (const byte_range& r : ranges.ranges())
    received_.add_range(r);
}

void task_file_info::remove_ranges(const range_queue& ranges) {
  mutex_scoped_lock guard(lock_);
  for (const byte_range& r : ranges.ranges())
    received_.remove_range(r);
}

void task_file_info::add_range(const byte_range& range) {
  mutex_scoped_lock guard(lock_);
  received_.add_range(range);
}

void task_file_info::remove_range(const byte_range& range) {
  mutex_scoped_lock guard(lock_);
  received_.remove_range(range);
}

void task_file_info::merge_ranges(const range_queue& given,
                                  range_queue* fresh) {
  mutex_scoped_lock guard(lock_);
  // Received bytes 0-99 merged with given 50-149 become 0-149, and fresh gets 100-149. Holding the
  // lock throughout keeps two threads from both getting the same bytes as fresh.
  received_.merge_and_complement(given, &received_, fresh);
}

void task_file_info::set_ranges(const range_queue& ranges) {
  mutex_scoped_lock guard(lock_);
  received_.assign(ranges);
}

void task_file_info::get_ranges(range_queue* out) {
  mutex_scoped_lock guard(lock_);
  out->assign(received_);
}

void task_file_info::get_range_array(std::vector<byte_range>* out) {
  mutex_scoped_lock guard(lock_);
  *out = received_.ranges();
}

void task_file_info::clear_ranges() {
  mutex_scoped_lock guard(lock_);
  received_.clear();
}

uint64_t task_file_info::downloaded_length() {
  mutex_scoped_lock guard(lock_);
  return size_known ? received_.total_length() : 0;
}

bool task_file_info::is_complete() {
  mutex_scoped_lock guard(lock_);
  return size_known && received_.total_length() == file_size_;
}

uint64_t task_file_info::received_length() {
  mutex_scoped_lock guard(lock_);
  return received_.total_length();
}

}  // namespace p2sp
