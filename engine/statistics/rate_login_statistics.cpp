/*
 * Counts transfer speeds by band and login events in memory, and writes the counts into ct_data
 * records together with the identity fields they share. Rates, login counters and identity each
 * live in a static object with its own mutex, so threads can count while another reports. A report
 * function answers false when there is nothing to send. Reporting leaves the counts in place;
 * clearing or resetting them is a separate call.
 */
#include "engine/statistics/rate_login_statistics.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

#include "common/asyn_io_frame/http_composer.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/core/ct_data.h"
#include "platform/sysinfo/sysinfo.h"

namespace engine {

namespace {

// Upper ends of the bands below the top one.
constexpr uint64_t kUploadBands[] = {0, 5120, 10240, 20480, 51200};
// Seven tops make eight bands, 0 to 7; the five upload tops make bands 0 to 5.
constexpr uint64_t kDownloadBands[] = {0,      20480,  61440,  102400,
                                       204800, 512000, 1048576};

// Tops are inclusive and must rise, as the first match wins. For uploads, 0 gives band 0, 5120
// gives 1, 5121 gives 2, and 60000 is above every top and gives 5.
template <size_t N>
int32_t band_of(uint64_t speed, const uint64_t (&tops)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (speed <= tops[i])
      return static_cast<int32_t>(i);
  return static_cast<int32_t>(N);
}

using rate_counts = std::map<std::string, int32_t>;

struct rate_state {
  std::mutex lock;
  rate_counts upload_rate_counts;    // guarded by lock
  rate_counts download_rate_counts;  // guarded by lock
};

// The first call builds the object. C++ guards the initialization of a local static, so threads
// that count at the same moment share one state.
rate_state& rates() {
  // A plain static: the module unloads with the engine, and a heap
  // object held only here would be left behind.
  static rate_state state;
  return state;
}

// The member pointer picks the upload or download map, so both directions share this code and one
// lock. Band 3 counts under the key "L3", which operator[] starts at 0.
void count_rate(rate_counts rate_state::*map, int32_t band) {
  rate_state& s = rates();
  std::lock_guard<std::mutex> hold(s.lock);
  std::string key = "L";
  key += std::to_string(band);
  ++(s.*map)[key];
}

bool report_rates(rate_counts rate_state::*map,
                  const char* name,
                  ct_data& record) {
  rate_counts counts;
  {
    rate_state& s = rates();
    std::lock_guard<std::mutex> hold(s.lock);
    // Copying lets the lock go before the record is filled, so it is never held together with the
    // identity lock that add_common_statistics_fields takes.
    counts = s.*map;
  }
  if (counts.empty())
    return false;
  add_common_statistics_fields(record);
  record.set_name(name);
  // Only bands counted since the last clear have an entry; a band without a key had no transfers.
  for (const auto& [key, count] : counts)
    record.add_number(key, count);
  return true;
}

void clear_rates(rate_counts rate_state::*map) {
  rate_state& s = rates();
  std::lock_guard<std::mutex> hold(s.lock);
  (s.*map).clear();
}

// Must cover every login_counter used as an index: the four folded and seven counted ones in
// report_login_counters make 11. count_login_event drops a value beyond this, and
// login_event_count answers 0 for it.
constexpr size_t kLoginCounters = 11;

struct login_state {
  std::mutex login_counters_lock;
  // guarded by login_counters_lock
  std::array<uint32_t, kLoginCounters> login_counters{};
};

login_state& logins() {
  // A plain static: the module unloads with the engine, and a heap
  // object held only here would be left behind.
  static login_state state;
  return state;
}

struct identity {
  std::mutex lock;
  std::string statistics_login_id;  // guarded by lock
  int64_t statistics_user_id = 0;   // guarded by lock
  int32_t os_version = 0;           // guarded by lock
  std::string statistics_local_ip;  // guarded by lock
};

identity& ident() {
  // A plain static: the module unloads with the engine, and a heap
  // object held only here would be left behind.
  static identity state;
  return state;
}

// The running kernel's release as a version code; 0 when it cannot be read.
int32_t running_os_version() {
  std::string release;
  unsigned major = 0, minor = 0;
  // Reads just the two leading numbers, so the rest of the release text does not matter. "5.15.0"
  // gives 5 and 15, hence code 2; "6.8.0" gives code 5.
  if (!platform::read_system_file("/proc/sys/kernel/osrelease", &release) ||
      std::sscanf(release.c_str(), "%u.%u", &major, &minor) != 2)
    return 0;
  return statistics_os_version(major, minor, false);
}

}  // namespace

int32_t upload_rate_band(uint64_t bytes_per_second) {
  return band_of(bytes_per_second, kUploadBands);
}

int32_t download_rate_band(uint64_t bytes_per_second) {
  return band_of(bytes_per_second, kDownloadBands);
}

void count_upload_rate(uint64_t bytes_per_second) {
  count_rate(&rate_state::upload_rate_counts,
             upload_rate_band(bytes_per_second));
}

void count_download_rate(uint64_t bytes_per_second) {
  count_rate(&rate_state::download_rate_counts,
             download_rate_band(bytes_per_second));
}

bool report_upload_rates(ct_data& record) {
  return report_rates(&rate_state::upload_rate_counts, "uprate01", record);
}

bool report_download_rates(ct_data& record) {
  return report_rates(&rate_state::download_rate_counts, "dlrate01", record);
}

void clear_upload_rates() {
  clear_rates(&rate_state::upload_rate_counts);
}

void clear_download_rates() {
  clear_rates(&rate_state::download_rate_counts);
}

void count_login_event(login_counter counter) {
  // As a size_t, a negative value would turn into a huge one, so the single comparison below
  // covers both ends.
  const size_t at = static_cast<size_t>(counter);
  if (at >= kLoginCounters)
    return;
  login_state& s = logins();
  std::lock_guard<std::mutex> hold(s.login_counters_lock);
  ++s.login_counters[at];
}

uint32_t login_event_count(login_counter counter) {
  const size_t at = static_cast<size_t>(counter);
  if (at >= kLoginCounters)
    return 0;
  login_state& s = logins();
  std::lock_guard<std::mutex> hold(s.login_counters_lock);
  return s.login_counters[at];
}

void reset_login_counters() {
  login_state& s = logins();
  std::lock_guard<std::mutex> hold(s.login_counters_lock);
  s.login_counters.fill(0);
}

bool report_login_counters(ct_data& record) {
  login_state& s = logins();
  // Held to the end, so all values in the record belong to one moment. The identity lock is taken
  // inside this one; code that holds the identity lock must therefore not ask for this one, or the
  // two could deadlock.
  std::lock_guard<std::mutex> hold(s.login_counters_lock);
  add_common_statistics_fields(record);
  bool any = false;
  for (uint32_t c : s.login_counters)
    any = any || c != 0;
  if (!any)
    return false;
  auto count = [&](login_counter c) {
    return s.login_counters[static_cast<size_t>(c)];
  };
  record.set_name("login01");
  // Successes say only whether the step went through at least once.
  static constexpr std::pair<const char*, login_counter> kFolded[] = {
      {"S_net", login_counter::S_net},
      {"S_uid", login_counter::S_uid},
      {"S_str", login_counter::S_str},
      {"S_login", login_counter::S_login}};
  // Three successful logins are sent as 1, none as 0.
  for (const auto& [key, c] : kFolded)
    record.add_number(key, count(c) > 0 ? 1 : 0);
  // These go out as full counts, zeros included, once any counter at all is nonzero.
  static constexpr std::pair<const char*, login_counter> kCounted[] = {
      {"F_net", login_counter::F_net},
      {"F_uid", login_counter::F_uid},
      {"F_str", login_counter::F_str},
      {"F_login", login_counter::F_login},
      {"F_refboth", login_counter::F_refboth},
      {"S_refboth", login_counter::S_refboth},
      {"F_refone", login_counter::F_refone}};
  for (const auto& [key, c] : kCounted)
    record.add_number(key, count(c));
  return true;
}

void set_statistics_user_id(int64_t user_id) {
  identity& id = ident();
  std::lock_guard<std::mutex> hold(id.lock);
  id.statistics_user_id = user_id;
}

// Gathers the system version, adapter addresses and GUID bytes before set_statistics_identity
// takes the lock. The user id is not touched; set_statistics_user_id supplies it separately.
void init_statistics_identity() {
  std::vector<std::string> addresses;
  frame_client::get_adapters_info(&addresses);
  set_statistics_identity(running_os_version(), addresses,
                          dll_factory::new_guid_bytes());
}

void set_statistics_identity(int32_t os_version,
                             const std::vector<std::string>& adapter_addresses,
                             const std::string& guid_bytes) {
  const std::string login_id =
      hex_encode_lower(guid_bytes.data(), guid_bytes.size());
  identity& id = ident();
  std::lock_guard<std::mutex> hold(id.lock);
  id.os_version = os_version;
  // Only the first address is used. An empty list keeps the address from an earlier call, while
  // the version and login id are replaced in any case.
  if (!adapter_addresses.empty())
    id.statistics_local_ip = adapter_addresses.front();
  id.statistics_login_id = login_id;
}

void add_common_statistics_fields(ct_data& record) {
  std::string login_id, local_ip;
  int64_t user_id = 0;
  int32_t os_version = 0;
  {
    // The four values are copied under one lock, so a record cannot mix the fields of two
    // set_statistics_identity calls. Before any is set, the texts are empty and the numbers 0.
    identity& id = ident();
    std::lock_guard<std::mutex> hold(id.lock);
    login_id = id.statistics_login_id;
    user_id = id.statistics_user_id;
    os_version = id.os_version;
    local_ip = id.statistics_local_ip;
  }
  record.add_text("LoginID", login_id);
  record.add_number("UserID", user_id);
  record.add_number("OSInfo", os_version);
  record.add_text("IIP", local_ip);
}

// The server flag matters for major 6 alone, where it gives 4 for any minor. Otherwise 6.0 gives 3
// and later 6.x gives 5, as does every higher major.
int32_t statistics_os_version(uint32_t major, uint32_t minor, bool server) {
  if (major > 6)
    return 5;
  if (major == 6) {
    if (server)
      return 4;
    return minor == 0 ? 3 : 5;
  }
  // 5.1 gives 1 and 5.2 or later 5.x gives 2; 5.0 and lower majors fall through to 0, the same
  // code running_os_version uses for an unreadable release.
  if (major == 5 && minor >= 1)
    return minor == 1 ? 1 : 2;
  return 0;
}

}  // namespace engine
