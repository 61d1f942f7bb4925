// The application keys the engine adds to its account and storage requests
// (the client id and secret of the access-token requests, the storage
// service's key and signing secret), and the few signing constants of the
// web server's requests.
//
// None of them is in a source file: they are deployment values kept in
// service.ini in the modules' folder (mode 0600, platform/config/
// service_ini.h), section "app_keys", keys "kind0" to "kind3", and section
// "web". The four keys are read together once and kept in memory; while the
// file cannot be read, each call tries again. A missing file or key gives
// the empty text (or the constant's documented fallback), and the request
// is built with it. Values are never logged.
//
//   std::string id = get_app_key(0);     // the account service's client id
//
// Kinds: 0 the account service's client id, 1 its client secret, 2 the
// storage service's application key, 3 its signing secret.
//
// Thread-safety: app_key_store_instance() and get_app_key() may be called
// from any thread; one lock guards the store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace engine {

class app_key_store {
 public:
  static constexpr int kKinds = 4;

  // The key of `kind`: the entry's kept value, fetched from the stored keys
  // on first use; an empty key is fetched again on the next call. Empty for
  // any other kind.
  std::string get(int kind);

 private:
  // One key: its value once fetched, its configuration name (the account
  // service's keys share one name, the storage service's another) and the
  // tag that names its stored value ("kind<tag>" in service.ini).
  struct key_entry {
    std::string value;
    std::string key_name;
    uint32_t tag = 0;
  };

  void build_entries();  // lock_ held
  void read_stored();    // lock_ held

  std::mutex lock_;
  bool loaded_ = false;                         // guarded by lock_
  std::unique_ptr<key_entry> entries_[kKinds];  // guarded by lock_
  // The stored keys by tag, read together and kept; read again only while
  // none could be had.
  bool stored_read_ = false;    // guarded by lock_
  std::string stored_[kKinds];  // guarded by lock_
};

// The process's store, made on first use (engine_singleton).
app_key_store* app_key_store_instance();
std::string get_app_key(int kind);

// Signing constants of the web server's requests, from section "web" of
// service.ini: the SMS business type (a two-digit number) and the modulus of
// the phone signatures (a positive number below 65536), and the two words of
// the thumbnail signature. Read on every call.
uint32_t sms_business_type();
uint32_t phone_sign_modulus();
std::string image_sign_word(int index);  // index 0 or 1

}  // namespace engine
