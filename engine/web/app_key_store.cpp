/*
 * Serves application keys and signing constants from service.ini in two ways. Keys go through a
 * store that reads all four together under its lock, copies each into its entry when first asked
 * for, and then answers from memory. The signing constants bypass the store and are looked up on
 * every call, with a fallback for a number that cannot be used.
 */
#include "engine/web/app_key_store.h"

#include <charconv>

#include "engine/core/engine_singleton.h"
#include "platform/config/service_ini.h"

namespace engine {

namespace {

constexpr char kKeySection[] = "app_keys";
constexpr char kWebSection[] = "web";

// The whole text must be digits worth 1 to `limit`, both included: "12x", "+5", "0" and a number
// too big for 32 bits all give the fallback.
uint32_t service_number(const char* key, uint32_t fallback, uint32_t limit) {
  const std::string text = platform::service_ini_value(kWebSection, key, "");
  uint32_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      value == 0 || value > limit)
    return fallback;
  return value;
}

}  // namespace

void app_key_store::build_entries() {
  // Kinds 0 and 1: the account service's client id and secret; 2 and 3: the
  // storage service's key and signing secret.
  static constexpr const char* kNames[kKinds] = {
      "dizori.appkey", "dizori.appkey", "django.appkey", "django.appkey"};
  for (int kind = 0; kind < kKinds; ++kind) {
    entries_[kind] = std::make_unique<key_entry>();
    entries_[kind]->key_name = kNames[kind];
    entries_[kind]->tag = static_cast<uint32_t>(kind);
  }
  loaded_ = true;
}

// One non-empty key ends the reading for good: with only kind0 in the file, kind1 stays empty for
// the life of the store.
void app_key_store::read_stored() {
  bool any = false;
  for (int tag = 0; tag < kKinds; ++tag) {
    stored_[tag] = platform::service_ini_value(
        kKeySection, "kind" + std::to_string(tag), "");
    any = any || !stored_[tag].empty();
  }
  stored_read_ = any;
}

std::string app_key_store::get(int kind) {
  if (kind < 0 || kind >= kKinds)
    return std::string();
  std::lock_guard<std::mutex> guard(lock_);
  if (!loaded_)
    build_entries();
  key_entry& entry = *entries_[kind];
  if (entry.value.empty()) {
    if (!stored_read_)
      read_stored();
    if (entry.tag < static_cast<uint32_t>(kKinds))
      entry.value = stored_[entry.tag];
  }
  // Returns a copy made while the lock is still held, so the caller never shares the entry's text
  // with another thread.
  return entry.value;
}

app_key_store* app_key_store_instance() {
  return engine_singleton<app_key_store>::get();
}

std::string get_app_key(int kind) {
  app_key_store* store = app_key_store_instance();
  return store ? store->get(kind) : std::string();
}

uint32_t sms_business_type() {
  return service_number("sms_business_type", 0, 99);
}

// Zero is refused and the fallback is 1, so the result can always be used as a divisor.
uint32_t phone_sign_modulus() {
  return service_number("phone_sign_modulus", 1, 65535);
}

std::string image_sign_word(int index) {
  return platform::service_ini_value(
      kWebSection, index == 0 ? "image_sign_word_1" : "image_sign_word_2", "");
}

}  // namespace engine
