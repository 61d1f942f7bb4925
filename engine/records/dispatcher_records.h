// Value records the sync dispatcher exchanges with the protocol, the journal,
// the databases and the transfer pipelines, with the orders and the hash it
// keeps them by. Plain values: copying copies every field, nothing is shared
// or locked. (The account record lives with the dispatcher, the history rows
// with the history store, the commit entries with the commit command.)
//
//   std::set<update_entry, update_entry_order> changes;   // longest first
//   size_t bucket = server_path_bucket("/photos/a.jpg");
//
// Thread-safety: none; a record belongs to whoever holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct file_journal_entry;

// One change of the server's update reply.
struct update_entry {
  uint8_t kind = 0;
  uint8_t flag_b = 0;
  uint8_t flag_c = 0;
  int64_t value = 0;
  int64_t time = 0;  // microseconds since 1601-01-01 UTC
  std::string text_a;
  std::string text_b;
  std::u16string path;  // server path
};

// The dispatcher's order of changes: the longer path first, paths of one
// length in ascending element order. Children thus come before the folders
// that hold them.
struct update_entry_order {
  bool operator()(const update_entry& a, const update_entry& b) const;
};
// Sorts `entries` with the longer path first (stable for equal lengths).
void sort_longer_path_first(std::vector<update_entry>& entries);

// The option pair of a get-tree request.
struct tree_request_option {
  std::u16string path;
  uint8_t first = 1;
  uint8_t second = 0;
};

struct numbered_path {
  std::u16string path;
  int32_t number = 1;
};

// One operation-history event before it becomes a row of the history table.
struct history_event {
  std::u16string path;
  uint8_t is_dir = 0;
  uint8_t op_type = 0;
  int64_t op_time = 0;
  std::string fj_hash;
  int64_t nsid = 0;
  int64_t file_size = 0;
  int64_t mtime = 0;
  int64_t ctime = 0;
};

// One file handed to the download task manager.
struct download_entry {
  static constexpr size_t kHashSize = 20;

  uint8_t kind = 1;
  uint8_t is_dir = 255;  // unknown
  int64_t value_a = 0;
  int64_t time = 0;
  int64_t value_b = 0;
  std::string hash;  // 20 bytes; all 0xFF for a file without blocks
  std::string hash_text;
  std::string text_c;
  std::u16string path;  // the local target

  // The hash of a file that has no blocks.
  static std::string no_block_hash() { return std::string(kHashSize, '\xFF'); }
};

struct path_entry {
  uint8_t first = 0;
  uint8_t second = 0;
  int32_t value_a = 0;
  int32_t value_b = 0;
  int64_t value = 0;
  std::u16string path;
};

// The credentials of a password, refresh-token or verification log-in.
struct verify_account_request {
  std::string user_name;
  std::string password;
  std::string refresh_token;
  std::string captcha;  // the user's answer to the last captcha, or empty
  uint64_t value = 0;   // travels with a verification and back
  uint8_t flag = 0;
};

// The dispatcher's hash of a server path (UTF-8 bytes): h = h * 131 + c over
// the bytes taken as signed 8-bit values, wrapping at 32 bits, top bit
// cleared.
uint32_t server_path_hash(std::string_view text);
constexpr uint32_t kServerPathBuckets = 10001;
inline uint32_t server_path_bucket(std::string_view text) {
  return server_path_hash(text) % kServerPathBuckets;
}

// The dispatcher's tests on a journal entry's two halves.
bool journal_is_folder(const file_journal_entry& e);
bool journal_local_changed(const file_journal_entry& e);
bool journal_local_new(const file_journal_entry& e);
bool journal_local_empty(const file_journal_entry& e);
bool journal_updated_pending(const file_journal_entry& e);
bool journal_updated_new(const file_journal_entry& e);

}  // namespace engine
