// AppKeyStore: the analytics app key (slot 0), sent with every track post,
// and the app secret (slot 1), mixed into each post's signature. Both are
// deployment values kept in service.ini ([stat] app_key, app_secret), read on
// first use and cached once found; a value not found yet is looked for again
// at the next request. Neither is ever logged.
//
// Thread-safety: one thread (the frame thread) uses a store.
#pragma once

#include <memory>
#include <string>

namespace stat_service {

class AppKeySlot {
 public:
  explicit AppKeySlot(int slot) : slot_(slot) {}
  // The cached text, or the configured value (cached when found), or empty.
  std::string Value();

 private:
  const int slot_;
  std::string cached_;
};

class AppKeyStore {
 public:
  // Slot 0 or 1; any other slot gives the empty text without reading.
  std::string Get(int slot);

 private:
  std::unique_ptr<AppKeySlot> slots_[2];
};

}  // namespace stat_service
