/*
 * Fills the process-wide configuration from a table that maps each settings key to its default,
 * its unit conversion and the field that holds it. The first instance() call makes the object and
 * runs load(), which walks the table in order, cuts each value to 32 bits and converts it; later
 * calls hand out the same object until release_instance() deletes it. Two values don't fit the
 * table's int32_t fields, the 64-bit small_file_size and the boolean strategy switch, so load()
 * reads them itself, the first in the middle of the walk and the second after it.
 */
#include "dispatcher/dispatch_config.h"

#include <cstddef>

#include "dispatcher/setting.h"

namespace dispatcher {

namespace {

constexpr const char* kConfigSection = "dispatch_config";

// How a stored number becomes the held one. as_stored also covers times whose settings are already
// in milliseconds, such as calc_task_speed_cycle with its default of 1500, so it doesn't mean that
// a field has no unit.
enum unit { as_stored, seconds_to_ms, kib_to_bytes };

// A new int32_t setting needs a field in the class and a row in the table; load() then picks it up
// unchanged. A row added before strong_link_define also moves kAfterSmallFileSize.
struct key_entry {
  const char* key;
  // In the unit of the settings store, before conversion: 60 for max_retry_internal ends up as
  // 60000 ms, 128 for peer_default_len_per as 131072 bytes.
  int32_t stored_default;
  unit conversion;
  // A pointer to member lets one loop assign every row; its type admits int32_t fields only.
  int32_t dispatch_config::*field;
};

// In the order the keys are read.
const key_entry kKeys[] = {
    {"speed_calc_sample_count", 5, as_stored,
     &dispatch_config::speed_calc_sample_count},
    {"_avg_down_speed_calc_sample_count", 30, as_stored,
     &dispatch_config::avg_down_speed_calc_sample_count},
    {"peer_speed_calc_sample_count", 10, as_stored,
     &dispatch_config::peer_speed_calc_sample_count},
    {"server_default_score", 1800, as_stored,
     &dispatch_config::server_default_score},
    {"peer_default_score", 580, as_stored,
     &dispatch_config::peer_default_score},
    {"same_nat_peer_default_score", 3000, as_stored,
     &dispatch_config::same_nat_peer_default_score},
    {"cdn_default_score", 1050, as_stored, &dispatch_config::cdn_default_score},
    {"bt_peer_default_score", 512, as_stored,
     &dispatch_config::bt_peer_default_score},
    {"emule_peer_default_score", 512, as_stored,
     &dispatch_config::emule_peer_default_score},
    {"calc_speed_pipe_score_fator", 256, as_stored,
     &dispatch_config::calc_speed_pipe_score_fator},
    {"decrease_score_fastor", 1, kib_to_bytes,
     &dispatch_config::decrease_score_fastor},
    {"calc_speed_score_factor", 10, as_stored,
     &dispatch_config::calc_speed_score_factor},
    {"max_retry_times", 15, as_stored, &dispatch_config::max_retry_times},
    {"max_retry_internal", 60, seconds_to_ms,
     &dispatch_config::max_retry_internal},
    {"min_exp_retry_internal", 5, seconds_to_ms,
     &dispatch_config::min_exp_retry_internal},
    {"max_exp_retry_internal", 255, seconds_to_ms,
     &dispatch_config::max_exp_retry_internal},
    {"dispatch_period", 2, seconds_to_ms, &dispatch_config::dispatch_period},
    {"max_pipe_count", 5000, as_stored, &dispatch_config::max_pipe_count},
    {"max_res_count", 3000, as_stored, &dispatch_config::max_res_count},
    {"retry_delay_base_factor", 5000, as_stored,
     &dispatch_config::retry_delay_base_factor},
    {"origninal_default_thread_count", 5, as_stored,
     &dispatch_config::origninal_default_thread_count},
    {"original_default_retry_count", 35, as_stored,
     &dispatch_config::original_default_retry_count},
    {"original_default_retry_wait_seconds", 5, as_stored,
     &dispatch_config::original_default_retry_wait_seconds},
    {"down_speed_calc_sample_count", 5, as_stored,
     &dispatch_config::down_speed_calc_sample_count},
    {"same_nat_peer_retry_time", 5000, as_stored,
     &dispatch_config::same_nat_peer_retry_time},
    {"max_pipe_on_same_host", 10, as_stored,
     &dispatch_config::max_pipe_on_same_host},
    // "small_file_size" (64-bit) is read here, between these two.
    {"strong_link_define", 50, as_stored, &dispatch_config::strong_link_define},
    {"default_task_link_rank", 255, as_stored,
     &dispatch_config::default_task_link_rank},
    {"task_start_thresh_time", 10, seconds_to_ms,
     &dispatch_config::task_start_thresh_time},
    {"high_speed_cmp_max_percent", 70, as_stored,
     &dispatch_config::high_speed_cmp_max_percent},
    {"low_speed_cmp_max_percent", 10, as_stored,
     &dispatch_config::low_speed_cmp_max_percent},
    {"fast_down_speed_cmp_bandwith_percent", 70, as_stored,
     &dispatch_config::fast_down_speed_cmp_bandwith_percent},
    {"normal_down_speed_cmp_bandwith_percent", 40, as_stored,
     &dispatch_config::normal_down_speed_cmp_bandwith_percent},
    {"server_usable_score_define", 6, as_stored,
     &dispatch_config::server_usable_score_define},
    {"max_connected_peer_count", 300, as_stored,
     &dispatch_config::max_connected_peer_count},
    {"peer_default_len_per", 128, kib_to_bytes,
     &dispatch_config::peer_default_len_per},
    {"abandon_dispatch_period", 8, seconds_to_ms,
     &dispatch_config::abandon_dispatch_period},
    {"max_peer_used_count", 3000, as_stored,
     &dispatch_config::max_peer_used_count},
    {"hot_phub_resource_cnt", 200, as_stored,
     &dispatch_config::hot_phub_resource_cnt},
    {"max_recv_data_internal_ftp", 10, seconds_to_ms,
     &dispatch_config::max_recv_data_internal_ftp},
    {"max_recv_data_internal_http", 5, seconds_to_ms,
     &dispatch_config::max_recv_data_internal_http},
    {"default_bandwidth", 50, kib_to_bytes,
     &dispatch_config::default_bandwidth},
    {"min_bandwidth", 20, kib_to_bytes, &dispatch_config::min_bandwidth},
    {"max_bandwidth", 524288, kib_to_bytes, &dispatch_config::max_bandwidth},
    {"max_speed_tracer_time_cycle", 15, seconds_to_ms,
     &dispatch_config::max_speed_tracer_time_cycle},
    {"calc_task_speed_cycle", 1500, as_stored,
     &dispatch_config::calc_task_speed_cycle},
    {"max_open_once_limit", 10, as_stored,
     &dispatch_config::max_open_once_limit},
    {"default_res_level", 1, as_stored, &dispatch_config::default_res_level},
    {"default_res_use_priority", 70, as_stored,
     &dispatch_config::default_res_use_priority},
    {"one_block_finish_time_thresh", 3000, as_stored,
     &dispatch_config::one_block_finish_time_thresh},
    {"max_new_server_open_once_limit", 3, as_stored,
     &dispatch_config::max_new_server_open_once_limit},
    {"speed_trend_detector_long_time_sample_count", 10, as_stored,
     &dispatch_config::speed_trend_detector_long_time_sample_count},
    {"speed_trend_detector_short_time_sample_count", 4, as_stored,
     &dispatch_config::speed_trend_detector_short_time_sample_count},
    {"max_non_p2sp_pipes_count", 200, as_stored,
     &dispatch_config::max_non_p2sp_pipes_count},
};

// The index of the first key read after "small_file_size".
constexpr size_t kAfterSmallFileSize = 26;

// Owned here; null until the first instance() and again after release_instance().
dispatch_config* g_config = nullptr;

// Unsigned arithmetic keeps the wrap defined, where signed overflow would be undefined behaviour.
// The most seconds that fit are 2147483; 2147484 gives 2147484000, held as -2147483296. For KiB
// the limit is 2097151.
int32_t convert(int32_t value, unit conversion) {
  // Computed on 32 bits, wrapping as the held field does.
  switch (conversion) {
    case seconds_to_ms:
      return static_cast<int32_t>(static_cast<uint32_t>(value) * 1000u);
    case kib_to_bytes:
      return static_cast<int32_t>(static_cast<uint32_t>(value) << 10);
    case as_stored:
      break;
  }
  return value;
}

}  // namespace

// No lock guards the test and the creation, so the first call must not run alongside another.
// Callers must neither delete the pointer nor keep it past release_instance().
dispatch_config* dispatch_config::instance() {
  if (!g_config) {
    g_config = new dispatch_config();
    g_config->load();
  }
  return g_config;
}

// Deleting null does nothing, so a call without an object has no effect. Clearing the pointer is
// what makes the next instance() read the settings anew instead of handing out the deleted object.
void dispatch_config::release_instance() {
  delete g_config;
  g_config = nullptr;
}

// Defaulted outside the class body, so it counts as user-provided and `new dispatch_config()` does
// not zero the fields. They are indeterminate until load() has run, which is why each field needs
// a row in kKeys or a read of its own in load().
dispatch_config::dispatch_config() = default;

void dispatch_config::load() {
  // small_file_size is read only when the loop reaches this index; a table cut to 26 rows or fewer
  // would leave it unset, so the build stops instead.
  static_assert(sizeof(kKeys) / sizeof(kKeys[0]) > kAfterSmallFileSize);
  for (size_t i = 0; i < sizeof(kKeys) / sizeof(kKeys[0]); ++i) {
    // Index 26 is the row of strong_link_define. This step doesn't use up the row, which is still
    // read below in the same pass.
    if (i == kAfterSmallFileSize) {
      const int64_t stored =
          read_setting(kConfigSection, "small_file_size", 10485760);
      // The inner cast keeps the low 32 bits and the next one extends their sign. A stored
      // 5368709120 (5 GiB) is held as 1073741824 (1 GiB), and a value with bit 31 set becomes a
      // very large unsigned size. The default is already in bytes, so no conversion follows.
      small_file_size = static_cast<uint64_t>(
          static_cast<int64_t>(static_cast<int32_t>(stored)));
    }
    const key_entry& e = kKeys[i];
    // Cut to 32 bits before the conversion, so higher bits of the stored value have no effect on
    // the result.
    const int32_t stored = static_cast<int32_t>(
        read_setting(kConfigSection, e.key, e.stored_default));
    this->*e.field = convert(stored, e.conversion);
  }
  use_new_global_dispatcher_strategy = read_setting_flag(
      kConfigSection, "use_new_global_dispatcher_strategy", false);
}

}  // namespace dispatcher
