#include "engine/web/app_key_store.h"

#include <charconv>

#include "engine/engine_singleton.h"
#include "platform/config/service_ini.h"

namespace engine {

namespace {

constexpr char kKeySection[] = "app_keys";
constexpr char kWebSection[] = "web";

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

std::string app_key_store::get(int kind) {
  if (kind < 0 || kind >= kKinds)
    return std::string();
  std::lock_guard<std::mutex> guard(lock_);
  std::string& value = values_[kind];
  if (value.empty()) {
    value = platform::service_ini_value(kKeySection,
                                        "kind" + std::to_string(kind), "");
  }
  return value;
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

uint32_t phone_sign_modulus() {
  return service_number("phone_sign_modulus", 1, 65535);
}

std::string image_sign_word(int index) {
  return platform::service_ini_value(
      kWebSection, index == 0 ? "image_sign_word_1" : "image_sign_word_2", "");
}

}  // namespace engine
