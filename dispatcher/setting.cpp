/*
 * Keeps one wrapper each for the settings service and the statistics service, and reads and writes
 * 64-bit values through them. The free functions look the wrapper up on every call, so before
 * Create or after Destroy they give the fallback or false instead of failing. Stored values are
 * seen only between those two calls.
 */
#include "dispatcher/setting.h"

#include "common/com_utility/setting_view.h"

namespace dispatcher {

namespace {

setting* g_setting = nullptr;
stat_data* g_stat_data = nullptr;

}  // namespace

void setting::Create(ISetting* service) {
  // While a reader exists another Create is ignored, so a change to a different service needs
  // Destroy first.
  if (!g_setting && service)
    g_setting = new setting(service);
}

setting* setting::instance() {
  return g_setting;
}

void setting::Destroy() {
  delete g_setting;
  g_setting = nullptr;
}

void stat_data::Create(IStatDat* service) {
  if (!g_stat_data && service)
    g_stat_data = new stat_data(service);
}

stat_data* stat_data::instance() {
  return g_stat_data;
}

void stat_data::Destroy() {
  delete g_stat_data;
  g_stat_data = nullptr;
}

int64_t read_setting(std::string_view section,
                     std::string_view key,
                     int64_t fallback) {
  setting* s = setting::instance();
  int64_t value = 0;
  if (!s || FAILED(setting_view::get_int64(s->service(), section, key, &value)))
    return fallback;
  return value;
}

bool read_setting_flag(std::string_view section,
                       std::string_view key,
                       bool fallback) {
  setting* s = setting::instance();
  int64_t value = 0;
  if (!s || FAILED(setting_view::get_int64(s->service(), section, key, &value)))
    return fallback;
  // The cast drops the high half: a stored 0x100000001 counts as yes, while 2 and -1 count as no
  // even when the fallback is true.
  return static_cast<uint32_t>(value) == 1;
}

bool read_stat(std::string_view section, std::string_view key, int64_t* value) {
  stat_data* s = stat_data::instance();
  int64_t read = 0;
  if (!s || FAILED(setting_view::get_int64(s->service(), section, key, &read)))
    return false;
  *value = read;
  return true;
}

bool write_stat(std::string_view section, std::string_view key, int64_t value) {
  stat_data* s = stat_data::instance();
  return s &&
         SUCCEEDED(setting_view::set_int64(s->service(), section, key, value));
}

}  // namespace dispatcher
