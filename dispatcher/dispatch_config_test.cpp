/*
 * Runs the configuration, and the bandwidth history that takes its limits from it, against fake
 * settings and statistics stores. The table cases fill a dispatch_env's stores, call make() and
 * then read the process-wide objects, so a value has to be stored before make() to be seen. Two
 * further sequences follow a change, a release and a reload.
 */
#include "dispatcher/dispatch_config.h"

#include <gtest/gtest.h>

#include "dispatcher/bandwidth_history.h"
#include "dispatcher/test/dispatch_fakes.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;

// One row per kind of key: what an empty store gives, and what a stored
// value becomes (seconds held as ms, KiB as bytes, counts and the speed
// windows as stored).
struct config_row {
  const char* key;
  int64_t stored;
  // Widens the field to int64_t so that rows for int32_t, uint64_t and bool fields share one type.
  // A plain function pointer is enough because the lambdas from FIELD capture nothing.
  int64_t (*held)(const dispatch_config&);
  int64_t when_missing;
  int64_t when_stored;
};

#define FIELD(name) [](const dispatch_config& c) { return int64_t(c.name); }

// when_missing is the default after conversion: 1 KiB gives 1024 for decrease_score_fastor, 524288
// KiB gives 536870912 for max_bandwidth. The sign-extended small_file_size reads as -2147483648 in
// these signed columns.
const config_row kRows[] = {
    {"speed_calc_sample_count", 7, FIELD(speed_calc_sample_count), 5, 7},
    {"_avg_down_speed_calc_sample_count", 40,
     FIELD(avg_down_speed_calc_sample_count), 30, 40},
    {"server_default_score", 100, FIELD(server_default_score), 1800, 100},
    {"decrease_score_fastor", 2, FIELD(decrease_score_fastor), 1024, 2048},
    {"max_retry_times", 3, FIELD(max_retry_times), 15, 3},
    {"max_retry_internal", 30, FIELD(max_retry_internal), 60000, 30000},
    {"dispatch_period", 3, FIELD(dispatch_period), 2000, 3000},
    {"original_default_retry_wait_seconds", 9,
     FIELD(original_default_retry_wait_seconds), 5, 9},
    {"max_pipe_on_same_host", 4, FIELD(max_pipe_on_same_host), 10, 4},
    {"default_task_link_rank", 60, FIELD(default_task_link_rank), 255, 60},
    {"max_recv_data_internal_http", 2, FIELD(max_recv_data_internal_http), 5000,
     2000},
    {"default_bandwidth", 100, FIELD(default_bandwidth), 51200, 102400},
    {"max_bandwidth", 1, FIELD(max_bandwidth), 536870912, 1024},
    {"calc_task_speed_cycle", 500, FIELD(calc_task_speed_cycle), 1500, 500},
    {"max_non_p2sp_pipes_count", 20, FIELD(max_non_p2sp_pipes_count), 200, 20},
    // The low 32 bits, signed.
    {"max_pipe_count", 0x100000005LL, FIELD(max_pipe_count), 5000, 5},
    {"small_file_size", 0x80000000LL, FIELD(small_file_size), 10485760,
     static_cast<int64_t>(0xFFFFFFFF80000000ull)},
    {"use_new_global_dispatcher_strategy", 1,
     FIELD(use_new_global_dispatcher_strategy), 0, 1},
    // A yes/no key is yes only at 1.
    {"use_new_global_dispatcher_strategy", 2,
     FIELD(use_new_global_dispatcher_strategy), 0, 0},
};

#undef FIELD

TEST(DispatchConfig, HeldValuesOfMissingAndStoredKeys) {
  for (const config_row& row : kRows) {
    SCOPED_TRACE(row.key);
    {
      // The inner scope ends this env before the next is made. Both halves read the same
      // process-wide object, so the second expectation holds only if the config loaded here is
      // gone by then.
      dispatch_env env;
      env.make();
      EXPECT_EQ(row.held(*dispatch_config::instance()), row.when_missing);
    }
    dispatch_env env;
    env.settings->set_number("dispatch_config", row.key, row.stored);
    env.make();
    EXPECT_EQ(row.held(*dispatch_config::instance()), row.when_stored);
  }
}

TEST(DispatchConfig, ReadOnceUntilReleased) {
  dispatch_env env;
  env.make();
  // Stored after make(): the 2000 below shows that the config was already loaded by then, the 3000
  // after remake() that it was loaded again.
  env.settings->set_number("dispatch_config", "dispatch_period", 3);
  EXPECT_EQ(dispatch_config::instance()->dispatch_period, 2000);
  env.remake();
  EXPECT_EQ(dispatch_config::instance()->dispatch_period, 3000);
}

// The bandwidth history starts from the statistics store, clamped to
// "min_bandwidth".."max_bandwidth", and stores itself when released.
TEST(BandwidthHistory, LoadClampRaiseAndStore) {
  // No bandwidth settings are stored, so the limits are the defaults, 20 × 1024 = 20480 and 524288
  // × 1024 = 536870912. 1000 is lifted to the lower one, 0x7FFFFFFF cut to the upper one, and a
  // missing history starts from default_bandwidth, 50 × 1024 = 51200.
  struct row {
    bool stored;
    int64_t value;
    uint32_t loaded;
  } rows[] = {
      {false, 0, 51200},
      {true, 1000, 20480},
      {true, 0x7FFFFFFF, 536870912},
      {true, 100000, 100000},
      {true, 0x100000000LL + 30000, 30000},  // the low 32 bits
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    dispatch_env env;
    if (r.stored)
      env.stats->set("bandwidth_detector", "local_history_bandwidth", r.value);
    env.make();
    EXPECT_EQ(bandwidth_history::instance()->get(), r.loaded);
  }

  dispatch_env env;
  env.make();
  bandwidth_history* history = bandwidth_history::instance();
  // Neither of these two calls may change the value: 0xFFFFFFFF lies above max_bandwidth, 1000
  // below the 51200 already held. 60000, higher and within the limits, is then taken.
  history->raise(0xFFFFFFFF);
  history->raise(1000);
  EXPECT_EQ(history->get(), 51200u);
  history->raise(60000);
  EXPECT_EQ(history->get(), 60000u);
  bandwidth_history::release_instance();
  EXPECT_EQ(env.stats->get("bandwidth_detector", "local_history_bandwidth"),
            60000);
  // The next start finds it again.
  EXPECT_EQ(bandwidth_history::instance()->get(), 60000u);
}

}  // namespace

}  // namespace dispatcher
