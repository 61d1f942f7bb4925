/*
 * Holds the process-wide account record and sync file list, each behind its own mutex. Readers
 * receive copies and writers copy in, so no caller keeps a reference into the stores through the
 * getters.
 */
#include "engine/records/shared_records.h"

#include <mutex>

namespace engine {

namespace {

// Made on first use and never destroyed, so that threads still running while
// the module unloads never find them gone.
struct account_store {
  std::mutex lock;
  account_record record;
};
account_store& accounts() {
  static auto* s = new account_store;
  return *s;
}

struct file_list_store {
  std::mutex lock;
  sync_file_map files;
  std::u16string text;
};
file_list_store& file_list() {
  static auto* s = new file_list_store;
  return *s;
}

}  // namespace

account_record get_account_info() {
  account_store& s = accounts();
  std::lock_guard hold(s.lock);
  return s.record;
}

void set_account_info(const account_record& record) {
  account_store& s = accounts();
  std::lock_guard hold(s.lock);
  s.record = record;
}

// Changes the record in one locked step, where a get followed by a set could lose another thread's
// update. The mutex is not recursive, so `change` must not call the account functions here.
void update_account_info(const std::function<void(account_record&)>& change) {
  account_store& s = accounts();
  std::lock_guard hold(s.lock);
  change(s.record);
}

void get_sync_file_list(sync_file_map* files, std::u16string* text) {
  file_list_store& s = file_list();
  std::lock_guard hold(s.lock);
  if (files && files != &s.files)
    *files = s.files;
  if (text)
    *text = s.text;
}

void set_sync_file_list(const sync_file_map& files,
                        const std::u16string& text) {
  file_list_store& s = file_list();
  std::lock_guard hold(s.lock);
  // Set before the alias check, so the text is stored even when `files` is the stored map itself.
  s.text = text;
  if (&files == &s.files)
    return;
  if (!files.empty())
    s.files = files;
  else
    s.files.clear();
}

}  // namespace engine
