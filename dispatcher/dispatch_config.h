// dispatch_config: the block dispatcher's tunable constants, read once from
// the settings section "dispatch_config" when the plugin starts and never
// again while it runs (a value stored meanwhile takes effect at the next
// start). A key that is not stored takes its built-in default.
//
// Times stored in seconds are held in milliseconds (× 1000), sizes stored in
// KiB in bytes (<< 10); the conversion applies to a stored value and to the
// default alike. The speed windows ("..._sample_count") count seconds and
// "original_default_retry_wait_seconds" is a number of seconds: those are
// held as stored.
// Every value is the stored value's low 32 bits taken as signed, except
// "small_file_size" (those 32 bits sign-extended to 64) and
// "use_new_global_dispatcher_strategy" (yes only when stored as 1).
//
// Thread-safety: made and released on the frame thread (plugin Init and
// Uninit); read-only in between, so reads need no lock.
#pragma once

#include <cstdint>

namespace dispatcher {

class dispatch_config {
 public:
  // The process-wide object, made and loaded on the first call.
  static dispatch_config* instance();
  // Deletes the object, if any; a later instance() loads a new one.
  static void release_instance();
  virtual ~dispatch_config() = default;

  int32_t speed_calc_sample_count;           // s
  int32_t avg_down_speed_calc_sample_count;  // s
  int32_t peer_speed_calc_sample_count;      // s
  int32_t server_default_score;
  int32_t peer_default_score;
  int32_t same_nat_peer_default_score;
  int32_t cdn_default_score;
  int32_t bt_peer_default_score;
  int32_t emule_peer_default_score;
  int32_t calc_speed_pipe_score_fator;
  int32_t decrease_score_fastor;  // bytes
  int32_t calc_speed_score_factor;
  int32_t max_retry_times;
  int32_t max_retry_internal;      // ms
  int32_t min_exp_retry_internal;  // ms
  int32_t max_exp_retry_internal;  // ms
  int32_t dispatch_period;         // ms
  int32_t max_pipe_count;
  int32_t max_res_count;
  int32_t retry_delay_base_factor;  // ms
  int32_t origninal_default_thread_count;
  int32_t original_default_retry_count;
  int32_t original_default_retry_wait_seconds;  // s
  int32_t down_speed_calc_sample_count;         // s
  int32_t same_nat_peer_retry_time;             // ms
  int32_t max_pipe_on_same_host;
  uint64_t small_file_size;  // bytes
  int32_t strong_link_define;
  int32_t default_task_link_rank;
  int32_t task_start_thresh_time;  // ms
  int32_t high_speed_cmp_max_percent;
  int32_t low_speed_cmp_max_percent;
  int32_t fast_down_speed_cmp_bandwith_percent;
  int32_t normal_down_speed_cmp_bandwith_percent;
  int32_t server_usable_score_define;
  int32_t max_connected_peer_count;
  int32_t peer_default_len_per;     // bytes
  int32_t abandon_dispatch_period;  // ms
  int32_t max_peer_used_count;
  int32_t hot_phub_resource_cnt;
  int32_t max_recv_data_internal_ftp;   // ms
  int32_t max_recv_data_internal_http;  // ms
  int32_t default_bandwidth;            // bytes/s
  int32_t min_bandwidth;                // bytes/s
  int32_t max_bandwidth;                // bytes/s
  int32_t max_speed_tracer_time_cycle;  // ms
  int32_t calc_task_speed_cycle;        // ms
  int32_t max_open_once_limit;
  int32_t default_res_level;
  int32_t default_res_use_priority;
  int32_t one_block_finish_time_thresh;  // ms
  int32_t max_new_server_open_once_limit;
  int32_t speed_trend_detector_long_time_sample_count;
  int32_t speed_trend_detector_short_time_sample_count;
  int32_t max_non_p2sp_pipes_count;
  bool use_new_global_dispatcher_strategy;

 private:
  dispatch_config();
  void load();
};

}  // namespace dispatcher
