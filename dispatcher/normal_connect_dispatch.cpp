/*
 * Decides, pass by pass, which pipes of a download to retry, reopen, newly open or close. A pass
 * reads the speeds, drops or retries failed pipes, sorts pipes into lists, ranks the sources and
 * turns trend, peak and network state into counts; opening comes next, then closing if asked for,
 * then trimming. The steps hand their results on through members, so their order matters: the
 * fastest source speed found by ranking sets the server targets, and the lists built by
 * classifying feed reopening and closing.
 */
#include "dispatcher/normal_connect_dispatch.h"

#include <algorithm>

#include "common/base/vexal_assert.h"
#include "dispatcher/bandwidth_history.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/down_speed_calculator.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/setting.h"
#include "dispatcher/wrapper_manager.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

// Marks a speed that is unknown or a tick that is not set. It has to be tested before a value is
// compared, and it differs from 0, which is a real measurement.
constexpr uint32_t kNone = normal_connect_dispatch::kNone;
constexpr const char* kConnectSection = "normal_connect_dispatch";
constexpr const char* kConnectSource = "normal_connect_dispatch";
constexpr uint64_t kMiB = 1024 * 1024;

// A statistics-store setting: the default when absent (unclamped), else
// clamped to [low, high], a negative value counting as above.
uint32_t read_clamped(const char* key,
                      int64_t fallback,
                      uint64_t low,
                      uint64_t high) {
  int64_t value = 0;
  if (!read_stat(kConnectSection, key, &value))
    return static_cast<uint32_t>(fallback);
  const uint64_t v = static_cast<uint64_t>(value);
  return static_cast<uint32_t>(v < low ? low : v > high ? high : v);
}

// The best speed of a source, or its best average speed when that is
// unknown.
uint32_t resource_speed(resource_wrapper* resource) {
  const uint32_t best = resource->best_speed();
  return best != kNone ? best : resource->best_average_speed();
}

// Order for strong links: origins first, then sources with a known peak by peak times priority,
// then the rest by level times priority. Two origins compare equal, so a stable sort keeps them as
// collected. The products are 64-bit because a speed times a priority can pass 32 bits.
bool strong_before(resource_wrapper* a, resource_wrapper* b) {
  if (a->is_origin() != b->is_origin())
    return a->is_origin();
  if (a->is_origin())
    return false;
  const uint32_t pa = a->best_peak_speed();
  const uint32_t pb = b->best_peak_speed();
  if ((pa != kNone) != (pb != kNone))
    return pa != kNone;
  if (pa != kNone)
    return uint64_t{pa} * a->use_priority() > uint64_t{pb} * b->use_priority();
  return uint64_t{a->resource_level()} * a->use_priority() >
         uint64_t{b->resource_level()} * b->use_priority();
}

// Ignores measured peaks. Unlike strong_before, it does compare two origins with each other, by
// level times priority.
bool weak_before(resource_wrapper* a, resource_wrapper* b) {
  if (a->is_origin() != b->is_origin())
    return a->is_origin();
  return uint64_t{a->resource_level()} * a->use_priority() >
         uint64_t{b->resource_level()} * b->use_priority();
}

}  // namespace

normal_connect_dispatch::normal_connect_dispatch(
    stable_range_queue* remaining_ranges,
    uint64_t* file_size,
    wrapper_manager* wrappers,
    dispatch_set_info_getter* set_info,
    down_speed_calculator* speed,
    uint32_t task_kind,
    uint8_t /*new_dispatcher_enabled*/)
    : remaining_ranges_(remaining_ranges),
      file_size_(file_size),
      wrappers_(wrappers),
      set_info_(set_info),
      speed_(speed),
      task_kind_(task_kind) {
  // Cut to one byte; 255 fails every test for a strong link further down.
  link_rank_ = static_cast<uint8_t>(
      dispatch_config::instance()->default_task_link_rank & 0xFF);
  server_open_limit_ = read_clamped("max_new_server_open_once_limit", 3, 1, 10);
  // Both divides come from the one key, each clamped to its own bounds.
  settings_.small_middle_divide =
      read_clamped("bandwidth_division_small_middle", 300, 100, 1000) * 1024;
  settings_.middle_large_divide =
      read_clamped("bandwidth_division_small_middle", 1000, 100, 5000) * 1024;
  settings_.open_once_large =
      read_clamped("max_open_once_limit_large_bandwidth", 15, 5, 50);
  settings_.open_once_middle =
      read_clamped("max_open_once_limit_middle_bandwidth", 10, 5, 50);
  settings_.open_once_small =
      read_clamped("max_open_once_limit_small_bandwidth", 5, 5, 50);
  settings_.start_open_count =
      read_clamped("default_open_pipe_count_on_task_start", 10, 5, 50);
  settings_.inc_fast =
      read_clamped("new_pipe_count_base_inc_delta_fast", 8, 5, 20);
  settings_.inc_slow =
      read_clamped("new_pipe_count_base_inc_delta_slow", 8, 5, 20);
  settings_.dec_fast =
      read_clamped("new_pipe_count_base_dec_delta_fast", 5, 5, 20);
  // The default may lie outside the bounds: 3 holds while the key is absent, but a stored 3 is
  // raised to 5.
  settings_.dec_slow =
      read_clamped("new_pipe_count_base_dec_delta_slow", 3, 5, 20);
  settings_.reopen_interval =
      read_clamped("normal_pipe_reopen_interval", 180, 10, 60) * 1000;
  settings_.max_reopen_interval =
      read_clamped("max_normal_pipe_reopen_interval", 300, 10, 300) * 1000;
  settings_.no_range_reopen_interval =
      read_clamped("not_support_range_pipe_reopen_interval", 300, 10, 600) *
      1000;
  settings_.fail_budget =
      read_clamped("max_fail_times_score", 2000, 500, 10000);
  settings_.very_fast_speed =
      read_clamped("very_fast_down_speed", 2097152, 1048576, 5242880);
  settings_.lowest_speed_floor =
      read_clamped("accept_lowest_speed_lower_bound", 2048, 1024, 10240);
  settings_.lowest_speed_ceiling =
      read_clamped("accept_lowest_speed_upper_bound", 10240, 1024, 20480);
  settings_.strong_link_percent =
      read_clamped("strong_link_percent", 20, 0, 50);
  settings_.dead_link_percent = read_clamped("dead_link_percent", 80, 50, 100);
  settings_.recovery_keep_count =
      read_clamped("net_stat_recovery_mode_reserve_pipe_num", 1, 1, 10);
  // The lists are refilled in each pass; clearing keeps the capacity, so the early reservation
  // goes on serving.
  speed_pipes.reserve(512);
  unsettled_pipes.reserve(512);
  other_peer_pipes.reserve(512);
  close_candidates.reserve(512);
  reopen_candidates.reserve(512);
  usable_resources_.reserve(1024);
  waiting_resources.reserve(1024);
}

normal_connect_dispatch::~normal_connect_dispatch() = default;

void normal_connect_dispatch::connect_pass() {
  if (!gate_.check())
    return;
  connect_pass_now();
}

// Runs a pass whether or not the gate is open.
void normal_connect_dispatch::connect_pass_now() {
  gate_.check();  // a first pass begins the gate's count too
  // Spaces the next gated pass from this one, whichever entry ran it.
  gate_.arm();
  ++passes_;
  refresh_inputs();
  maintain_pipes();
  classify_pipes();
  rank_resources();
  compute_counts();
  open();
  // Set by compute_counts, when the total is near its peak or the network is poor.
  if (close_pass_)
    close_stage();
  trim_other_peers();
}

// ---- 1. inputs ----

void normal_connect_dispatch::refresh_inputs() {
  global_dispatcher* global = global_dispatcher::instance();
  network_medium_ = global->network_medium();
  network_bad_ = global->network_bad();
  // Read only while a flag is set, which is also the only case where compute_counts uses the
  // penalty.
  if (network_medium_ || network_bad_)
    network_penalty_ = global->network_penalty();
  total_speed = global->speed_sum();
  recent_total = global->get_recent_window_speed_total();
  measured_total = global->get_measured_speed_total();
  // The peak only rises here; compute_counts resets it to the current total in LAN mode.
  if (total_speed != kNone &&
      (peak_total_speed_ == kNone || total_speed > peak_total_speed_))
    peak_total_speed_ = total_speed;
  global_speed_limit = global_dispatcher::get_global_speed_limit();
  // A limit of 0 or close to it is treated as 5120, which keeps the 90 percent test in
  // compute_counts meaningful.
  if (global_speed_limit < 5120)
    global_speed_limit = 5120;
  uint32_t wait = 0;
  set_info_->get_origin_retry(&origin_retry_count_, &wait);
  set_info_->get_link_rank(&link_rank_);
  // Read afresh in each pass because the scaling below changes the member; without this the factor
  // would compound from pass to pass.
  server_open_limit_ = read_clamped("max_new_server_open_once_limit", 3, 1, 10);
  if (link_rank_ != 255) {
    // The higher threshold goes first. With the defaults 80 and 20, a rank of 85 turns a limit of
    // 3 into 9, a rank of 30 into 6, and a rank of 10 leaves it at 3.
    if (link_rank_ >= settings_.dead_link_percent)
      server_open_limit_ *= 3;
    else if (link_rank_ >= settings_.strong_link_percent)
      server_open_limit_ *= 2;
  }
  lowest_acceptable_speed_ = settings_.lowest_speed_floor;
  const uint32_t recent = speed_->get_recent_window_speed();
  if (recent != kNone) {
    // Three percent of the recent speed, kept between floor and ceiling. With the defaults, 200000
    // gives 6000 and 1000000 gives 10240 instead of 30000.
    uint32_t v = static_cast<uint32_t>(uint64_t{recent} * 3 / 100);
    if (v < settings_.lowest_speed_floor)
      v = settings_.lowest_speed_floor;
    if (v > settings_.lowest_speed_ceiling)
      v = settings_.lowest_speed_ceiling;
    lowest_acceptable_speed_ = v;
  }
}

// ---- 2. pipe maintenance ----

void normal_connect_dispatch::maintain_pipes() {
  const dispatch_config* config = dispatch_config::instance();
  const uint32_t max_retry = static_cast<uint32_t>(config->max_retry_times);
  std::vector<resource_wrapper*> resources;
  wrappers_->collect_resources(&resources);
  // The fail budget is shared among all sources: 2000 over 100 sources allows 20 failures per
  // pipe, and over 3000 sources still 1. "max_retry_times" caps the result.
  const uint32_t fail_limit =
      resources.empty()
          ? max_retry
          : std::min(max_retry,
                     std::max<uint32_t>(
                         1, settings_.fail_budget /
                                static_cast<uint32_t>(resources.size())));
  const uint32_t now = platform::tick_count();
  // Sources to abandon are gathered first and handled after the walk, so none is abandoned while
  // its pipes are still being read.
  std::vector<resource_wrapper*> retire;
  for (resource_wrapper* resource : resources) {
    if (!resource->has_pipes())
      continue;
    std::vector<data_pipe_wrapper*> drop;
    bool retired = false;
    const std::vector<data_pipe_wrapper*> pipes = resource->pipes();
    for (data_pipe_wrapper* pipe : pipes) {
      // Once a source no longer allows opening, one failed pipe is enough to retire all of it. The
      // pipes gathered in drop do not matter then.
      if (!resource->allows_opening() && pipe->get_fail_count() > 0) {
        retired = true;
        break;
      }
      const int32_t kind = resource->kind();
      if ((kind == 0 || kind == 1 || kind == 4 || kind == 5) &&
          pipe->is_receive_timed_out() &&
          pipe->get_pipe()->GetOptionFlag() == S_OK) {
        // The cause set here is not DISPATCHER_CLOSED, so the retry branch below may take this
        // pipe again once it is idle and its connect tick is due.
        pipe->record_stall();
        pipe->disconnect();
        pipe->set_idle_cause(data_pipe_wrapper::LONGTIME_NO_DATA);
      }
      const uint32_t fails = pipe->get_fail_count();
      // An origin is judged by the task's own retry count, where 0 means that this test never
      // drops it; other sources use the shared budget.
      const bool failed =
          resource->is_origin()
              ? origin_retry_count_ > 0 && fails >= origin_retry_count_
              : fails >= fail_limit;
      // A pipe under its limit is retried when its connect tick is due. The signed difference
      // holds across the wrap: now 5 against a due tick of 0xFFFFFFFB gives 10, so it is due. On a
      // bad network a retry is made only while the total speed is 0.
      if (failed) {
        drop.push_back(pipe);
      } else if (pipe->is_idle() &&
                 pipe->get_pipe_idle_cause() !=
                     data_pipe_wrapper::DISPATCHER_CLOSED &&
                 static_cast<int32_t>(now - pipe->get_next_connect_tick()) >=
                     0 &&
                 !(network_bad_ && total_speed != 0)) {
        if (pipe->get_pipe_idle_cause() == data_pipe_wrapper::PIPE_IDLE_INIT)
          vexal_assert_fail("pipe_ptr->get_pipe_idle_cause() != PIPE_IDLE_INIT",
                            "vexal_assert", kConnectSource, __LINE__);
        // Pipes the dispatcher closed itself do not get here; they wait for reopen(), which has
        // its own waiting times.
        pipe->set_state(data_pipe_wrapper::CONNECT_WAITING);
        pipe->set_idle_cause(data_pipe_wrapper::PIPE_IDLE_INIT);
        pipe->clear_reopen();
      }
    }
    // A source that would lose its last pipe is abandoned as a whole; otherwise only the failed
    // pipes are closed.
    if (retired || (!drop.empty() && drop.size() == resource->pipe_count()))
      retire.push_back(resource);
    else if (!drop.empty())
      resource->close_pipes(drop);
  }
  for (resource_wrapper* resource : retire)
    resource->abandon();
}

// ---- 3. classify ----

void normal_connect_dispatch::classify_pipes() {
  // Rebuilds the lists from nothing. Idle pipes closed by the dispatcher become reopen candidates,
  // connected BT and eMule pipes get their own list, and other connected pipes are split by
  // whether their speed has settled. A pipe that is still connecting, or idle for another reason,
  // is in no list.
  std::vector<data_pipe_wrapper*> all;
  all.reserve(2048);
  wrappers_->collect_pipes(&all);
  speed_pipes.clear();
  unsettled_pipes.clear();
  other_peer_pipes.clear();
  reopen_candidates.clear();
  fastest_pipe_speed = 0;
  ranged_speed_sum = 0;
  window_max_sum = 0;
  for (data_pipe_wrapper* pipe : all) {
    pipe->update_speed();
    const uint32_t s = pipe->get_speed();
    const uint32_t w = pipe->get_window_speed();
    const uint32_t m = pipe->get_window_max_speed();
    resource_wrapper* resource = pipe->resource();
    if (!pipe->is_connected()) {
      if (pipe->is_idle() &&
          pipe->get_pipe_idle_cause() == data_pipe_wrapper::DISPATCHER_CLOSED &&
          resource->allows_opening())
        reopen_candidates.push_back(pipe);
    } else if (resource->is_bt_peer() || resource->is_emule_peer()) {
      other_peer_pipes.push_back(pipe);
    } else if (pipe->is_speed_settled() && s != kNone) {
      speed_pipes.push_back(pipe);
      fastest_pipe_speed = std::max(fastest_pipe_speed, s);
      // A pipe without range support can set the fastest speed but stays out of the sum, from
      // which the closing methods derive how much speed they may give up.
      if (!pipe->has_no_range()) {
        ranged_speed_sum += s;
        if (w != kNone && s > 0 && m != kNone)
          window_max_sum += m;
      }
    } else {
      unsettled_pipes.push_back(pipe);
    }
  }
  // Weakest first; normal_close and lan_close rely on this when they start closing at the front.
  std::stable_sort(speed_pipes.begin(), speed_pipes.end(), is_weaker);
}

// ---- 4. rank ----

void normal_connect_dispatch::rank_resources() {
  std::vector<resource_wrapper*> all;
  wrappers_->collect_resources(&all);
  waiting_resources.clear();
  usable_resources_.clear();
  fastest_resource_speed = 0;
  for (resource_wrapper* resource : all) {
    if (resource->is_abandoned())
      continue;
    // Marked sources and those holding pipes are ranked below and share the pass's count. The
    // others wait and are offered one pipe each by open_waiting_resources.
    if (resource->inner()->IsMarked() != 0 || resource->has_pipes()) {
      resource->refresh_pipe_speeds();
      const uint32_t speed = resource_speed(resource);
      if (speed != kNone)
        fastest_resource_speed = std::max(fastest_resource_speed, speed);
      usable_resources_.push_back(resource);
    } else {
      waiting_resources.push_back(resource);
    }
  }
  // Provisional: compute_counts withdraws the wish when the speed is very high, in LAN mode or on
  // a poor network.
  wants_more_resources_ =
      usable_resources_.size() <
      static_cast<size_t>(dispatch_config::instance()->max_res_count);
  // A task of kind 0 needs a rank from 50 to 254 to get the strong order.
  const bool strong =
      task_kind_ != 0 || (link_rank_ != 255 && link_rank_ >= 50);
  if (strong) {
    std::stable_sort(usable_resources_.begin(), usable_resources_.end(),
                     strong_before);
    return;
  }
  std::stable_sort(usable_resources_.begin(), usable_resources_.end(),
                   weak_before);
  // The sources with a peak speed take strong order among themselves, in the
  // places the weak order gave them.
  std::vector<size_t> places;
  std::vector<resource_wrapper*> peaked;
  for (size_t i = 0; i < usable_resources_.size(); ++i) {
    if (usable_resources_[i]->best_peak_speed() != kNone) {
      places.push_back(i);
      peaked.push_back(usable_resources_[i]);
    }
  }
  // With the weak order A B C D and peaks known for B and D only, A and C stay put, and places 1
  // and 3 are refilled with B and D in strong order.
  std::stable_sort(peaked.begin(), peaked.end(), strong_before);
  for (size_t k = 0; k < places.size(); ++k)
    usable_resources_[places[k]] = peaked[k];
}

// ---- 5. counts ----

void normal_connect_dispatch::bandwidth_class(uint32_t* open_once,
                                              uint32_t* inc,
                                              uint32_t* dec) const {
  // Chooses the class by the global limit. With the default settings, 1024000 or more gives 15, 8
  // and 3, from 307200 it is 10, 8 and 5, and below that 5, 8 and 5.
  const uint32_t limit = global_speed_limit;
  if (limit == kNone || limit >= settings_.middle_large_divide) {
    *open_once = settings_.open_once_large;
    *inc = settings_.inc_fast;
    *dec = settings_.dec_slow;
  } else if (limit >= settings_.small_middle_divide) {
    *open_once = settings_.open_once_middle;
    *inc = settings_.inc_fast;
    *dec = settings_.dec_fast;
  } else {
    *open_once = settings_.open_once_small;
    *inc = settings_.inc_slow;
    *dec = settings_.dec_fast;
  }
}

uint32_t normal_connect_dispatch::open_once_limit() const {
  uint32_t open_once, inc, dec;
  bandwidth_class(&open_once, &inc, &dec);
  return open_once;
}

// Sets the counts and flags for opening and closing. Later blocks override earlier ones, so their
// order is their priority: trend, drop from the peak, steady limit, very fast speed, poor network,
// task start, and last the cuts for a download about to finish.
void normal_connect_dispatch::compute_counts() {
  close_pass_ = drop_mode_ = include_other_peers = recovery_mode = false;
  global_dispatcher* global = global_dispatcher::instance();
  const uint32_t now = platform::tick_count();

  speed_trend = global->get_speed_trend();
  // Remembers when the current unbroken run of trend 3 began; any other trend ends the run.
  if (speed_trend == 3) {
    if (steady_since_tick == kNone)
      steady_since_tick = now;
  } else {
    steady_since_tick = kNone;
  }

  // Making the total its own peak puts the ratio below at 100 percent, so LAN mode does not enter
  // drop mode.
  lan_mode = global->read_autonomous_lan() != 0;
  if (lan_mode)
    peak_total_speed_ = total_speed;

  uint32_t open_once, inc, dec;
  bandwidth_class(&open_once, &inc, &dec);
  // pipe_base_ counts tenths of a pipe, so small steps add up over passes: 52 opens 5, and a step
  // of 8 makes it 60, which opens 6. Trend 0 jumps to the class limit, trend 1 climbs from at
  // least half of it, trend 3 sinks, and other values hold.
  switch (speed_trend) {
    case 0:
      pipe_base_ = 10 * open_once;
      break;
    case 1:
      pipe_base_ = std::max(pipe_base_ + inc, 5 * open_once);
      break;
    case 3:
      // The comparison keeps the unsigned subtraction from going under the floor of 10, which is
      // one pipe: with a step of 5, 16 becomes 11 and 15 becomes 10.
      pipe_base_ = pipe_base_ > dec + 10 ? pipe_base_ - dec : 10;
      break;
    default:
      break;
  }
  pipe_base_ = std::min(pipe_base_, 10 * open_once);
  open_count_ = pipe_base_ / 10;

  // The drop check compares the total with its peak; there is nothing to
  // compare with while the peak is 0.
  if (recent_total != kNone && peak_total_speed_ != kNone &&
      peak_total_speed_ != 0) {
    const uint64_t percent = uint64_t{total_speed} * 100 / peak_total_speed_;
    bool start_close = false;
    if (task_kind_ != 0) {
      // For these tasks 80 to 89 percent is a dead band that neither closes pipes nor enters drop
      // mode. Kind 0 has no such band; it switches at 70.
      if (percent >= 90) {
        start_close = true;
      } else if (percent < 80) {
        drop_mode_ = true;
        strict_reopen_ = false;
        drop_open_count_ = percent >= 60   ? 5
                           : percent >= 40 ? 10
                           : percent >= 20 ? 20
                                           : 30;
      }
    } else if (percent >= 70) {
      start_close = true;
    } else {
      drop_mode_ = true;
      strict_reopen_ = false;
      // From 40 to 69 percent the loss is moderate, so reopen() is held to pipes whose recent peak
      // reached half the fastest source's speed. Below 40 that condition is lifted.
      if (percent >= 40) {
        drop_open_count_ = 5;
        strict_reopen_ = true;
      } else {
        drop_open_count_ = percent >= 30   ? 5
                           : percent >= 20 ? 10
                           : percent >= 10 ? 20
                                           : 30;
      }
    }
    if (start_close) {
      close_pass_ = true;
      const uint64_t size = *file_size_;
      // Serves as a number of pipes: normal_close stops once no more than this many are left, and
      // lan_close passes over at least this many measured ones if the list has them. A file of 600
      // MiB gives 6.
      size_class_ = size >= 2048 * kMiB   ? 8
                    : size >= 1024 * kMiB ? 7
                    : size >= 512 * kMiB  ? 6
                                          : 5;
    }
  }

  if (steady_since_tick != kNone) {
    // Within 10 percent of the global limit more pipes can gain little, so a steady task is held
    // to single, spaced openings.
    const bool near_limit =
        global_speed_limit != kNone && recent_total != kNone &&
        uint64_t{recent_total} * 100 >= uint64_t{global_speed_limit} * 90;
    if (near_limit || lan_mode) {
      pipe_base_ = 10;
      open_count_ = 1;
      // The spacing grows with the steady time up to 3000 ms: after 5 seconds it is 1000 ms, from
      // 15 seconds on 3000 ms.
      const uint32_t spacing =
          std::min<uint32_t>((now - steady_since_tick) / 5, 3000);
      if (last_limit_step_tick != kNone && now - last_limit_step_tick < spacing)
        open_count_ = 0;
      else
        last_limit_step_tick = now;
    }
  } else {
    last_limit_step_tick = kNone;
  }

  if (recent_total != kNone && recent_total >= settings_.very_fast_speed) {
    // The first very fast pass opens one pipe, and the next is allowed 10000 ms later. Falling
    // below the speed forgets the tick, so a new very fast spell starts with one pipe again.
    if (very_fast_tick != kNone && now - very_fast_tick < 10000) {
      open_count_ = 0;
    } else {
      very_fast_tick = now;
      open_count_ = 1;
    }
  } else {
    very_fast_tick = kNone;
  }

  // Taken before the flags are cleared at the end of this method.
  const bool poor = network_medium_ || network_bad_;
  if (poor) {
    // Closing is forced here even when the ratio to the peak did not ask for it, and BT and eMule
    // pipes become candidates too.
    close_pass_ = true;
    include_other_peers = true;
    pipe_base_ = 10;
    // At most one pipe per penalty period, in drop mode as well, which is why both counts are set.
    if (network_step_tick != kNone &&
        now - network_step_tick < network_penalty_) {
      open_count_ = drop_open_count_ = 0;
    } else {
      open_count_ = drop_open_count_ = 1;
      network_step_tick = now;
    }
  } else {
    network_step_tick = kNone;
  }
  if (network_bad_) {
    // Makes close_stage choose recovery_close, which takes precedence over LAN mode.
    recovery_mode = true;
    open_count_ = drop_open_count_ = 0;
  }
  if (poor && total_speed == 0) {
    // With nothing arriving, one pipe more than set above is tried; on a bad network this turns 0
    // into 1, so the task can still find a working source.
    ++open_count_;
    ++drop_open_count_;
  }

  // Until the task has bytes and a recent speed, the trend says little about it, so the start
  // count overrides the smaller counts above. In the smallest class the defaults give 10 pipes and
  // a base of 100, which the cap cuts to 50 in the next pass.
  if (!(speed_->get_downloaded_bytes() != 0 &&
        speed_->get_recent_window_speed() != kNone)) {
    open_count_ =
        std::max({open_once, open_count_, settings_.start_open_count});
    pipe_base_ = 10 * open_count_;
  }

  if (open_count_ != 0) {
    const uint64_t left = remaining_ranges_->cached_total();
    if (task_kind_ == 0 && left < 20 * kMiB &&
        (link_rank_ == 255 || link_rank_ < 50)) {
      // Little is left, so new pipes would hardly pay off. With 3 MiB left the divisor is 4 and a
      // count of 10 becomes 2; the count does not fall below 1 here.
      const uint32_t divisor = left < 1 * kMiB    ? 5
                               : left < 5 * kMiB  ? 4
                               : left < 10 * kMiB ? 3
                                                  : 2;
      open_count_ = std::max<uint32_t>(1, open_count_ / divisor);
    }
    const uint32_t current = speed_->get_current_speed();
    if (current != kNone && current != 0) {
      // Estimated time to the end at the current speed: 3 MiB at 300 KiB a second is 10 seconds,
      // which halves the count. Under 5 seconds nothing is opened.
      const uint64_t seconds = left / current;
      if (seconds < 5)
        open_count_ = 0;
      else if (seconds < 15)
        open_count_ = std::max<uint32_t>(1, open_count_ / 2);
    }
  }

  if ((recent_total != kNone && recent_total >= settings_.very_fast_speed) ||
      lan_mode || poor)
    wants_more_resources_ = false;
  // The flags are used up by this pass; refresh_inputs fetches them again for the next.
  network_medium_ = network_bad_ = false;
}

// ---- 6. open ----

void normal_connect_dispatch::open() {
  // Normally closed pipes come back first, new ones fill the rest of the count, and waiting
  // sources get one each on top. In drop mode new pipes go first and reopening, with shorter
  // waits, takes what is left.
  if (!drop_mode_) {
    const uint32_t reopened = reopen(open_count_, false);
    const uint32_t left = open_count_ > reopened ? open_count_ - reopened : 0;
    open_new_pipes(left);
    open_waiting_resources();
  } else {
    const uint32_t made = open_new_pipes(drop_open_count_);
    const uint32_t left = drop_open_count_ > made ? drop_open_count_ - made : 0;
    reopen(left, true);
  }
}

// Time a pipe must rest after its disconnect before reopen() takes it. It grows by a step with
// each earlier reopening, up to the maximum: by default 180000 ms, then 210000, and 300000 from
// the fourth on. Pipes without range requests have one fixed wait.
uint32_t normal_connect_dispatch::reopen_wait(data_pipe_wrapper* pipe,
                                              bool drop_timing) const {
  if (!pipe->_use_range_request)
    return settings_.no_range_reopen_interval;
  uint64_t base = settings_.reopen_interval;
  uint64_t step = 30000;
  // Lost speed is to be regained quickly, so the base shrinks, down to 0 for a task whose peak was
  // in the large class.
  if (drop_timing) {
    const uint32_t peak = peak_total_speed_;
    if (peak != kNone && peak >= settings_.middle_large_divide) {
      base = 0;
      step = 20000;
    } else if (peak != kNone && peak >= settings_.small_middle_divide) {
      base = 10000;
      step = 10000;
    } else {
      base = 20000;
      step = 10000;
    }
  }
  const uint64_t wait =
      base + step * static_cast<uint32_t>(pipe->get_reopen_count());
  return static_cast<uint32_t>(
      std::min<uint64_t>(settings_.max_reopen_interval, wait));
}

// Queues up to count pipes for connecting and returns how many it queued. The sort puts weaker
// pipes in front and the walk runs from the back, so the strongest are tried first; a pipe that is
// passed over does not use up the count.
uint32_t normal_connect_dispatch::reopen(uint32_t count, bool drop_timing) {
  std::stable_sort(reopen_candidates.begin(), reopen_candidates.end(),
                   is_weaker);
  const uint32_t now = platform::tick_count();
  uint32_t reopened = 0;
  for (auto it = reopen_candidates.rbegin();
       it != reopen_candidates.rend() && reopened < count; ++it) {
    data_pipe_wrapper* pipe = *it;
    // The unsigned difference gives the right age across a wrap of the tick count.
    if (now - pipe->get_disconnect_tick() < reopen_wait(pipe, drop_timing))
      continue;
    if (strict_reopen_) {
      // An unknown peak does not show the pipe was fast.
      const uint32_t peak = pipe->get_recent_peak_speed();
      if (peak == kNone || uint64_t{peak} * 2 < fastest_resource_speed)
        continue;
    }
    pipe->set_state(data_pipe_wrapper::CONNECT_WAITING);
    pipe->set_idle_cause(data_pipe_wrapper::PIPE_IDLE_INIT);
    pipe->add_reopen();
    ++reopened;
  }
  return reopened;
}

uint32_t normal_connect_dispatch::server_target(
    resource_wrapper* resource) const {
  uint32_t target =
      static_cast<uint32_t>(dispatch_config::instance()->max_pipe_on_same_host);
  const uint64_t a = resource_speed(resource);
  const uint64_t fastest = fastest_resource_speed;
  // With a cap of 10, a server at 60 percent of the fastest source gets 8, at 40 percent 6, below
  // 30 percent 4 if its speed is still acceptable, else 2. An unknown speed keeps the full cap.
  if (a != kNone && a * 100 < fastest * 70) {
    if (a * 100 >= fastest * 50)
      target = target * 8 / 10;
    else if (a * 100 >= fastest * 30)
      target = target * 6 / 10;
    else if (a >= lowest_acceptable_speed_)
      target = target * 4 / 10;
    else
      target = target * 2 / 10;
  }
  const uint32_t limit = global_speed_limit;
  // A low global limit cuts further: a target of 8 becomes 2 in the small class and 5 in the
  // middle one. The minimums keep integer division from reaching 0.
  if (limit <= settings_.small_middle_divide)
    target = std::max<uint32_t>(1, target / 3);
  else if (limit <= settings_.middle_large_divide)
    target = std::max<uint32_t>(2, 2 * target / 3);
  return target;
}

// Hands out up to count new pipes along the ranked list and returns how many were made. Each
// source may take as many as it grants, so the first ones can use up the count.
uint32_t normal_connect_dispatch::open_new_pipes(uint32_t count) {
  uint32_t to_open_count = count;
  uint32_t made = 0;
  uint32_t new_servers = 0;
  const uint32_t usable_score = static_cast<uint32_t>(
      dispatch_config::instance()->server_usable_score_define);
  // A source opened here may be retired by a later pass only: the list is
  // this pass's own.
  const std::vector<resource_wrapper*> order = usable_resources_;
  for (resource_wrapper* resource : order) {
    if (to_open_count == 0)
      break;
    if (!resource->can_open_pipe())
      continue;
    uint32_t n = to_open_count;
    // Only a server that already holds pipes is topped up to its target. Origins, peers and
    // servers without a pipe are offered all that is left.
    if (resource->is_server() && !resource->is_origin() &&
        resource->has_pipes()) {
      const uint32_t target = server_target(resource);
      const uint32_t held = resource->pipe_count();
      n = std::min(to_open_count, target > held ? target - held : 0);
    }
    const uint32_t pipes_created_once = resource->open_pipes(n);
    // More pipes than asked for would make the unsigned subtraction below wrap to a huge
    // remainder.
    if (!(to_open_count >= pipes_created_once))
      vexal_assert_fail("to_open_count >= pipes_created_once", "vexal_assert",
                        kConnectSource, __LINE__);
    to_open_count -= pipes_created_once;
    made += pipes_created_once;
    // A server given exactly one new pipe whose score counts as usable is a
    // new server; once "max_new_server_open_once_limit" of them (scaled by
    // the link rank) were opened, the pass opens no more.
    if (resource->is_server() && pipes_created_once == 1 &&
        resource->usable_score() >= usable_score &&
        ++new_servers >= server_open_limit_) {
      open_count_ = 0;
      break;
    }
  }
  return made;
}

// Gives each waiting source that can take it a single pipe, outside the pass's count.
void normal_connect_dispatch::open_waiting_resources() {
  const std::vector<resource_wrapper*> waiting = waiting_resources;
  for (resource_wrapper* resource : waiting) {
    if (resource->can_open_pipe())
      resource->open_one_pipe();
  }
}

// ---- 7. close ----

void normal_connect_dispatch::set_peer_idle_timeout() {
  const uint32_t current = speed_->get_current_speed();
  if (current == kNone) {
    peer_idle_timeout_ = 180000;
    return;
  }
  const uint64_t s = current / 1024;
  const uint64_t b = bandwidth_history::instance()->get() / 1024;
  if (b > 250) {
    peer_idle_timeout_ = s >= 500 ? 60000 : s < 250 ? 180000 : 120000;
  } else if (b <= 20) {
    peer_idle_timeout_ = 180000;
  } else {
    // The closer the task runs to the known bandwidth, the sooner idle peers go: against 100, a
    // speed of 85 gives 60000 ms, 60 gives 120000 and 40 gives 180000. The branch above keeps b
    // from being 0 here.
    const uint64_t p = s * 100 / b;
    peer_idle_timeout_ = p >= 80 ? 60000 : p < 50 ? 180000 : 120000;
  }
}

// Closes plain, unreserved peers that report neither busy nor a nonzero status and were last
// active at least the timeout ago. If the last active tick cannot be read, the pipe stays.
void normal_connect_dispatch::close_idle_peers(
    std::vector<data_pipe_wrapper*>* list) {
  const uint32_t now = platform::tick_count();
  for (auto it = list->begin(); it != list->end();) {
    data_pipe_wrapper* pipe = *it;
    IPeerPipeControl* control = pipe->peer_control();
    uint32_t active = 0;
    if (pipe->resource()->is_plain_peer() && !pipe->_is_reserved && control &&
        control->QueryBusy() == 0 && control->QueryPeerStatus() == 0 &&
        SUCCEEDED(control->GetLastActiveTick(&active)) &&
        now - active >= peer_idle_timeout_) {
      pipe->close();
      // A closed pipe leaves the list at once, so the closing methods neither count it nor close
      // it again.
      it = list->erase(it);
    } else {
      ++it;
    }
  }
}

// Idle peers go first, so the candidates copied afterwards hold none of them. Then exactly one
// closing method runs.
void normal_connect_dispatch::close_stage() {
  set_peer_idle_timeout();
  close_idle_peers(&unsettled_pipes);
  close_idle_peers(&speed_pipes);
  close_candidates = speed_pipes;
  for (data_pipe_wrapper* pipe : other_peer_pipes) {
    if (pipe->is_speed_settled() && pipe->has_speed())
      close_candidates.push_back(pipe);
  }
  std::stable_sort(close_candidates.begin(), close_candidates.end(), is_weaker);
  if (recovery_mode)
    recovery_close();
  else if (lan_mode)
    lan_close();
  else
    normal_close();
}

// On a bad network, sheds the slowest measured pipes while keeping a reserve at the fast end.
void normal_connect_dispatch::recovery_close() {
  std::vector<data_pipe_wrapper*>& list = close_candidates;
  // From the fast end: the first `recovery_keep_count` measured pipes, and
  // everything faster, stay.
  size_t keep_from = list.size();
  uint32_t kept = 0;
  while (keep_from > 0 && kept < settings_.recovery_keep_count) {
    --keep_from;
    if (list[keep_from]->has_speed())
      ++kept;
  }
  // At most 15 percent of the ranged speed, and not over 153600, may be given up. With a bound of
  // 60000 and pipes of 10000, 20000 and 40000, the first two are closed and the third, which would
  // make 70000, ends the loop. A sum of 0 closes nothing.
  const uint64_t bound =
      std::min<uint64_t>(ranged_speed_sum * 15 / 100, 153600);
  uint64_t sum = 0;
  for (size_t i = 0; i < keep_from; ++i) {
    data_pipe_wrapper* pipe = list[i];
    if (!pipe->has_speed())
      continue;
    sum += pipe->get_speed();
    if (sum >= bound)
      break;
    pipe->close();
  }
}

// Re-measures the strongest pipes and closes weak ones worth about a fifth of the measured total.
void normal_connect_dispatch::lan_close() {
  if (include_other_peers)
    speed_pipes = close_candidates;
  std::vector<data_pipe_wrapper*>& list = speed_pipes;
  const uint64_t wanted = std::max<uint64_t>(
      measured_total == kNone ? 0 : measured_total, window_max_sum * 8 / 10);
  size_t stop = list.size();
  uint32_t measured = 0;
  uint64_t max_sum = 0;
  // Walks from the fast end until enough pipes with enough combined window speed are passed. Those
  // get a fresh window, and stop ends up as the boundary below which pipes may be closed.
  while (stop > 0) {
    data_pipe_wrapper* pipe = list[stop - 1];
    --stop;
    if (pipe->has_speed()) {
      ++measured;
      const uint32_t m = pipe->get_window_max_speed();
      if (m != kNone)
        max_sum += m;
    }
    pipe->restart_speed_window();
    if (measured >= size_class_ && max_sum >= wanted)
      break;
  }
  // Restarted together with the pipes' windows, even when no total is known and nothing will be
  // closed.
  speed_->restart_measure();
  if (measured_total == kNone)
    return;
  // The sum is checked before each closing, so the last pipe may overshoot: with 200 to reach,
  // windows of 150 and 100 are both closed. An unknown window speed adds nothing.
  const uint64_t enough = measured_total / 5;
  uint64_t closed = 0;
  for (size_t i = 0; i < stop && closed < enough; ++i) {
    data_pipe_wrapper* pipe = list[i];
    if (!pipe->has_speed() || pipe->_is_reserved)
      continue;
    const uint32_t w = pipe->get_window_speed();
    pipe->close();
    if (w != kNone)
      closed += w;
  }
}

// Closes the slowest pipes as long as they are cheap to lose. The list is weakest first, so the
// speed tests end the loop instead of skipping a pipe.
void normal_connect_dispatch::normal_close() {
  if (fastest_pipe_speed == 0)
    return;
  if (include_other_peers)
    speed_pipes = close_candidates;
  const std::vector<data_pipe_wrapper*> list = speed_pipes;
  size_t left = list.size();
  // At most about 5 percent of the ranged speed, and not over 51200, is given up: a sum of 600000
  // allows 30000, though the last pipe closed may exceed it.
  const uint64_t bound = std::min<uint64_t>(ranged_speed_sum * 5 / 100, 51200);
  uint64_t closed = 0;
  for (data_pipe_wrapper* pipe : list) {
    if (closed >= bound || left <= size_class_)
      break;
    if (!pipe->has_speed() || pipe->_is_reserved)
      continue;
    const uint32_t s = pipe->get_speed();
    // Only pipes at a tenth of the fastest or less are candidates: with a fastest of 200000, one
    // at 25000 ends the loop.
    if (s > fastest_pipe_speed / 10)
      break;
    const uint32_t peak = pipe->get_recent_peak_speed();
    // A pipe that is slow now but recently peaked at twice the lowest acceptable speed also ends
    // the loop, since it may recover.
    if (s >= lowest_acceptable_speed_ ||
        (peak != kNone && uint64_t{peak} >= 2ull * lowest_acceptable_speed_))
      break;
    // Only a source that allows opening can offer this pipe for reopening later, so the peak is
    // updated just for that case.
    if (pipe->resource()->allows_opening())
      pipe->update_peak_speed();
    pipe->close();
    closed += s;
    --left;
  }
}

// Brings the connected BT and eMule pipes down to their cap, weakest first: 60 pipes against a cap
// of 50 lose 10. It runs in every pass, also when no closing stage did.
void normal_connect_dispatch::trim_other_peers() {
  const size_t cap = static_cast<size_t>(
      dispatch_config::instance()->max_non_p2sp_pipes_count);
  if (other_peer_pipes.size() < cap)
    return;
  std::stable_sort(other_peer_pipes.begin(), other_peer_pipes.end(), is_weaker);
  const size_t excess = other_peer_pipes.size() - cap;
  for (size_t i = 0; i < excess; ++i) {
    data_pipe_wrapper* pipe = other_peer_pipes[i];
    if (pipe->resource()->allows_opening())
      pipe->update_peak_speed();
    pipe->close();
  }
}

}  // namespace dispatcher
