// The two records the engine's threads share through process-wide copies:
// the account record (who is signed in and what the last account replies
// said) and the sync file list (the transfers the client's panel shows).
//
// Writers publish a complete value and readers take a complete copy; nobody
// is notified, readers ask when they need the value. A writer that changes
// only a few fields of the account record uses update_account_info, which
// reads, changes and publishes under one hold of the lock: a read followed
// by a separate publish would let two threads undo each other's changes.
//
//   update_account_info([&](account_record& r) { r.user_name = name; });
//   account_record now = get_account_info();
//
// Thread-safety: every function may be called from any thread, also while
// the caller holds locks of its own. Each record has a lock of its own, held
// only for the copy (and, in update_account_info, the caller's change, which
// must not take locks or call back into these functions).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "interfaces/plexa.h"

namespace engine {

// The dispatcher's account record, in its declared order: two texts, a
// 64-bit value, a text, four 32-bit values, four texts and four 32-bit
// values. The log-in, active-site and merge replies fill the account block's
// fields; the meaning of the rest belongs to the replies that write them.
struct account_record {
  std::string session;       // the account block's first text
  std::string user_name;     // its second text
  uint64_t space_value = 0;  // its first 64-bit value
  std::string text3;
  uint32_t block_value = 0;  // its 32-bit value
  uint32_t values[3] = {};
  std::string texts[4];
  uint32_t more_values[4] = {};

  bool operator==(const account_record&) const = default;
};

// The published transfers, keyed by local path.
using sync_file_map = std::map<std::u16string, SyncFileDetails>;

account_record get_account_info();
void set_account_info(const account_record& record);
// Runs `change` on the process-wide record under its lock.
void update_account_info(const std::function<void(account_record&)>& change);

// Copies the published map into *files (unless it is the published map
// itself) and the text into *text.
void get_sync_file_list(sync_file_map* files, std::u16string* text);
// Publishes `text`, and `files` when it is not empty; an empty `files`
// empties the published map.
void set_sync_file_list(const sync_file_map& files, const std::u16string& text);

}  // namespace engine
