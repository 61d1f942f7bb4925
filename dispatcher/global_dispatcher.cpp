/*
 * Spreads the opening and closing of connections over the registered download tasks. A cycle,
 * started by the timer or by request_cycle(), first reads the tasks' speeds and pipe counts, turns
 * these into budgets, renews the reserved tracker peers when that is due, and then opens
 * candidates and closes surplus pipes task by task. The connection limits are process-wide
 * variables under global_dispatcher_lock, and constructing the instance loads them from the
 * settings. The budgets live in the object and are used up while the cycle walks the tasks.
 */
#include "dispatcher/global_dispatcher.h"

#include <algorithm>

#include "dispatcher/bandwidth_history.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/setting.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

// Stands for "no limit", "not known" or "never happened", depending on the field. It is the
// largest uint32_t, so it has to be tested for before a value is added up.
constexpr uint32_t kNone = global_dispatcher::kNone;
constexpr const char* kGlobalSection = "global_dispatcher";
constexpr const char* kEnv = "env";

// Made by instance() and freed by release_instance(); null in between.
global_dispatcher* g_dispatcher = nullptr;

// The process-wide limits, guarded by global_dispatcher_lock.
uint32_t g_global_limit = kNone;
uint32_t g_tcp_limit = kNone;
uint32_t g_udt_limit = kNone;
// Holds the limit with the reserve already taken off.
uint32_t g_syn_limit = kNone;
uint32_t g_syn_num_for_others = 2;

// The host's global download speed limit; made by the plugin's Init.
platform::com_ptr<ISpeedLimit>* speed_limit_holder = nullptr;

uint32_t at_least_one(uint32_t limit) {
  return limit <= 1 ? 1 : limit;
}

uint32_t syn_limit_for(uint32_t limit, uint32_t reserve) {
  // With a reserve of 2, a limit of 10 leaves 8, while 3 or less leaves 1. Comparing first keeps
  // the subtraction from going below zero.
  return limit > reserve + 1 ? limit - reserve : 1;
}

uint32_t read_u32(const char* section, const char* key, int64_t fallback) {
  // The cast turns a fallback of -1 into 0xFFFFFFFF, which is kNone.
  return static_cast<uint32_t>(read_setting(section, key, fallback));
}

// A statistics-store value clamped to [low, high]; a negative value counts as
// above the bound.
uint32_t read_bounded(const char* key,
                      int64_t fallback,
                      uint64_t low,
                      uint64_t high) {
  int64_t value = 0;
  // A missing value gives the fallback as it is, without clamping.
  if (!read_stat(kGlobalSection, key, &value))
    return static_cast<uint32_t>(fallback);
  const uint64_t v = static_cast<uint64_t>(value);
  if (v < low)
    return static_cast<uint32_t>(low);
  if (v > high)
    return static_cast<uint32_t>(high);
  return static_cast<uint32_t>(v);
}

}  // namespace

global_dispatcher* global_dispatcher::instance() {
  if (!g_dispatcher) {
    g_dispatcher = new global_dispatcher();
    // Without a frame no timer is set, and cycles then run just when someone asks for them. The
    // instance is stored before this, as the timer's sink belongs to it.
    if (IAsynFrame* frame = frame_holder::frame()) {
      g_dispatcher->timer_set_ = SUCCEEDED(
          frame->SetTimer(g_dispatcher->timer_sink(), 0,
                          g_dispatcher->connect_dispatch_interval_, TRUE));
    }
  }
  return g_dispatcher;
}

// Unlike instance() this never creates the object, so the result may be null.
global_dispatcher* global_dispatcher::existing() {
  return g_dispatcher;
}

void global_dispatcher::release_instance() {
  if (!g_dispatcher)
    return;
  // The timers go first, so that none can fire into the deleted object.
  if (IAsynFrame* frame = frame_holder::frame())
    frame->KillTimers(g_dispatcher->timer_sink());
  delete g_dispatcher;
  g_dispatcher = nullptr;
}

global_dispatcher::global_dispatcher() {
  // The settings are read before the lock is taken, which keeps the locked part down to plain
  // assignments.
  const uint32_t global_limit =
      read_u32(kEnv, "user_global_connection_limit", -1);
  const uint32_t tcp_limit =
      read_u32(kEnv, "user_global_tcp_connection_limit", -1);
  const uint32_t udt_limit =
      read_u32(kEnv, "user_global_udt_connection_limit", -1);
  const uint32_t syn_input = read_u32(kEnv, "user_syn_connection_limit", -1);
  const uint32_t reserve = read_u32(kGlobalSection, "syn_num_for_others", 2);
  {
    mutex_scoped_lock hold(global_dispatcher_lock);
    g_global_limit = global_limit;
    g_tcp_limit = tcp_limit;
    g_udt_limit = udt_limit;
    g_syn_num_for_others = reserve;
    g_syn_limit = syn_limit_for(syn_input, reserve);
  }
  connect_dispatch_interval_ =
      read_u32(kGlobalSection, "connect_dispatch_interval", 2000);
  max_open_count_each_task_ =
      read_u32(kGlobalSection, "max_open_count_each_task", 10);
  // In seconds, unlike the connect interval above, which is in milliseconds; run_cycle()
  // multiplies it by 1000.
  reserve_tracker_peer_interval_ =
      read_u32(kGlobalSection, "reserve_tracker_peer_interval", 5);
  max_reserve_tracker_peer_ =
      read_bounded("max_reserve_tracker_peer", 20, 5, 50);
  min_reserve_tracker_peer_ =
      read_bounded("min_reserve_tracker_peer", 10, 2, 30);
  download_speed_limit_ = read_u32(kEnv, "user_download_speed_limit", -1);
  connection_optimization = static_cast<int32_t>(
      read_setting(kEnv, "enable_connection_optimization", 0));
}

global_dispatcher::~global_dispatcher() = default;

void global_dispatcher::on_timer(uintptr_t) {
  run_cycle();
}

// The list holds plain pointers and owns nothing: a task has to unregister before it is freed.
void global_dispatcher::register_task(task_dispatcher* task) {
  tasks_.push_back(task);
}

void global_dispatcher::unregister_task(task_dispatcher* task) {
  tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
}

// ---- limits ----

void global_dispatcher::set_global_connection_limit(uint32_t limit) {
  mutex_scoped_lock hold(global_dispatcher_lock);
  g_global_limit = at_least_one(limit);
}

void global_dispatcher::set_tcp_connection_limit(uint32_t limit) {
  mutex_scoped_lock hold(global_dispatcher_lock);
  g_tcp_limit = at_least_one(limit);
}

void global_dispatcher::set_udt_connection_limit(uint32_t limit) {
  mutex_scoped_lock hold(global_dispatcher_lock);
  g_udt_limit = at_least_one(limit);
}

void global_dispatcher::set_syn_connection_limit(uint32_t limit) {
  mutex_scoped_lock hold(global_dispatcher_lock);
  // Uses the reserve the constructor stored, so a later change of the limit keeps the same number
  // of connections back.
  g_syn_limit = syn_limit_for(limit, g_syn_num_for_others);
}

uint32_t global_dispatcher::get_global_connection_limit() {
  mutex_scoped_lock hold(global_dispatcher_lock);
  return g_global_limit;
}

uint32_t global_dispatcher::get_tcp_connection_limit() {
  mutex_scoped_lock hold(global_dispatcher_lock);
  return g_tcp_limit;
}

uint32_t global_dispatcher::get_udt_connection_limit() {
  mutex_scoped_lock hold(global_dispatcher_lock);
  return g_udt_limit;
}

uint32_t global_dispatcher::get_syn_connection_limit() {
  mutex_scoped_lock hold(global_dispatcher_lock);
  return g_syn_limit;
}

void global_dispatcher::set_download_speed_limit(uint32_t limit) {
  // kNone passes through as "no limit"; other values end up between 1 and 2^30, so 0 becomes 1 and
  // not a full stop.
  if (limit != kNone)
    limit = std::clamp<uint32_t>(limit, 1, 1u << 30);
  download_speed_limit_ = limit;
  mutex_scoped_lock hold(global_dispatcher_lock);
  for (task_dispatcher* task : tasks_)
    task->set_download_speed_limit(limit);
}

void global_dispatcher::set_connection_optimization(int32_t value) {
  connection_optimization = value;
}

uint32_t global_dispatcher::get_total_speed() {
  mutex_scoped_lock hold(global_dispatcher_lock);
  // The figure is the sum stored by the latest cycle, not a fresh one.
  return g_dispatcher ? g_dispatcher->total_speed : 0;
}

void global_dispatcher::hold_speed_limit(ISpeedLimit* service) {
  // The first service is kept; further calls change nothing until release_speed_limit().
  if (!speed_limit_holder)
    speed_limit_holder = new platform::com_ptr<ISpeedLimit>(service);
}

void global_dispatcher::release_speed_limit() {
  delete speed_limit_holder;
  speed_limit_holder = nullptr;
}

uint32_t global_dispatcher::get_global_speed_limit() {
  // No service, or one that fails to answer, counts as no limit.
  if (!speed_limit_holder || !*speed_limit_holder)
    return kNone;
  uint32_t limit = kNone;
  if (FAILED((*speed_limit_holder)->GetLimit(&limit)))
    return kNone;
  return limit;
}

// ---- sums ----

uint32_t global_dispatcher::count_all_udt_pipes() {
  uint32_t sum = 0;
  for (task_dispatcher* task : tasks_)
    sum += task->count_udt_pipes();
  return sum;
}

namespace {

// Adds the known values and skips kNone: kNone, 100 and 50 give 150. The result is kNone if no
// task knows its value or there are no tasks, which keeps "unknown" apart from a known 0.
template <class Read>
uint32_t sum_known(const std::vector<task_dispatcher*>& tasks, Read read) {
  uint32_t sum = kNone;
  for (task_dispatcher* task : tasks) {
    const uint32_t v = read(task);
    if (v == kNone)
      continue;
    sum = sum == kNone ? v : sum + v;
  }
  return sum;
}

}  // namespace

uint32_t global_dispatcher::get_recent_window_speed_total() {
  recent_window_speed_total = sum_known(
      tasks_, [](task_dispatcher* t) { return t->get_recent_window_speed(); });
  return recent_window_speed_total;
}

uint32_t global_dispatcher::get_measured_speed_total() {
  measured_speed_total = sum_known(
      tasks_, [](task_dispatcher* t) { return t->get_measured_speed(); });
  return measured_speed_total;
}

uint32_t global_dispatcher::get_previous_window_speed_total() {
  previous_window_speed_total = sum_known(tasks_, [](task_dispatcher* t) {
    return t->get_previous_window_speed();
  });
  return previous_window_speed_total;
}

// Compares the recent window with the one before: 1 is rising, 2 falling, 3 steady, and 0 means
// there is nothing to compare. While the gate stays shut the last answer is returned again.
uint32_t global_dispatcher::get_speed_trend() {
  if (!trend_gate.check())
    return speed_trend;
  // 64 bits wide, so the multiplications by 100 and 115 cannot overflow.
  const uint64_t r = get_recent_window_speed_total();
  const uint64_t p = get_previous_window_speed_total();
  speed_trend = 0;
  if (r != kNone && p != kNone && r != 0 && p != 0) {
    if (r > p) {
      // Rising needs 15 % and 15360 bytes/s more, or 51200 more whatever the share. From 100000 to
      // 120000 is rising; from 100000 to 110000 is steady, as 10 % is too little.
      if ((r * 100 >= p * 115 && r - p >= 15360) || r - p >= 51200)
        speed_trend = 1;
      else
        speed_trend = 3;
    } else if (r == p) {
      speed_trend = 3;
    } else {
      // The same test downwards: from 100000 to 80000 is falling, as 80 % is under the 85 % bound
      // and the drop is above 15360.
      if ((r * 100 <= p * 85 && p - r >= 15360) || p - r >= 51200)
        speed_trend = 2;
      else
        speed_trend = 3;
    }
  } else if (p != kNone && p != 0 && r == 0) {
    // A speed that dropped to 0 is falling even though the ratio test above leaves zeros out.
    speed_trend = 2;
  }
  return speed_trend;
}

int64_t global_dispatcher::read_autonomous_lan() {
  int64_t value = 0;
  if (!read_stat("network_condition", "autonomous_lan", &value))
    return 0;
  return value;
}

// ---- the cycle ----

void global_dispatcher::request_cycle(bool force) {
  if (!force && !force_cycle) {
    const uint32_t e = platform::tick_count() - last_cycle_end_tick;
    const uint64_t d = last_cycle_duration;
    // Inside the normal interval a cycle may run again after more than 100 ms, and when the last
    // one took at most a twentieth of the time since it began. A cycle of 20 ms thus holds
    // requests off until 380 ms after its end.
    if (e < connect_dispatch_interval_ && (e <= 100 || (d + e) * 5 < d * 100))
      return;
  }
  run_cycle();
}

uint32_t global_dispatcher::run_cycle() {
  // The tasks and pipes called below may ask for a cycle themselves; such a nested call returns 0
  // and does nothing.
  if (running_)
    return 0;
  ++running_;
  const uint32_t start = platform::tick_count();
  const size_t n = tasks_.size();
  // Few tasks get more openings each: with the default of 10, one task may open 30, two 20 each,
  // three or more 10 each.
  const uint32_t allowance =
      n < 3 ? max_open_count_each_task_ + 10 * static_cast<uint32_t>(3 - n)
            : max_open_count_each_task_;
  last_allowance_ = allowance;
  if (connection_optimization == 1)
    sample_network();

  uint32_t waiting = 0, udt_tasks = 0, udt_pipes = 0, tcp_tasks = 0,
           tcp_pipes = 0;
  speed_sum_ = 0;
  // By index: a task may leave the list while the cycle calls it.
  for (size_t i = 0; i < tasks_.size(); ++i) {
    task_dispatcher* task = tasks_[i];
    const uint32_t speed = task->get_current_speed();
    // kNone has to be left out, or one task without a speed would spoil the sum.
    if (speed != kNone && speed != 0)
      speed_sum_ += speed;
    // Sorts the task's pipes before the counts below are read from it.
    task->classify_pipes();
    if (task->count_udt_candidates() > 0)
      ++waiting;
    if (const uint32_t u = task->count_udt_pipes(); u > 0) {
      ++udt_tasks;
      udt_pipes += u;
    }
    if (const uint32_t t = task->count_tcp_pipes(); t > 0) {
      ++tcp_tasks;
      tcp_pipes += t;
    }
  }
  {
    // get_total_speed() reads total_speed under this same lock.
    mutex_scoped_lock hold(global_dispatcher_lock);
    total_speed = speed_sum_;
    bandwidth_history::instance()->raise(total_speed);
  }
  // Needs the counts of all tasks, hence the separate loop before anything is opened or closed.
  compute_budgets(waiting, udt_tasks, udt_pipes, tcp_tasks, tcp_pipes);

  const uint32_t now = platform::tick_count();
  if (last_reserve_tick == kNone ||
      now - last_reserve_tick >= reserve_tracker_peer_interval_ * 1000)
    reserve_pass();

  for (size_t i = 0; i < tasks_.size(); ++i) {
    task_dispatcher* task = tasks_[i];
    open_step(task, allowance);
    // kNone means no budget was worked out, so nothing is closed. The excess is shared:
    // close_step() lowers it, and tasks later in the list see what is left.
    if (budgets_.udt_excess != kNone && budgets_.udt_excess != 0 &&
        task->count_udt_pipes() > 0) {
      std::vector<data_pipe_wrapper*> list;
      task->get_udt_pipes(&list);
      close_step(&list, budgets_.udt_close_share, &budgets_.udt_excess);
    }
    if (budgets_.tcp_excess != kNone && budgets_.tcp_excess != 0 &&
        task->count_tcp_pipes() > 0) {
      std::vector<data_pipe_wrapper*> list;
      task->get_tcp_pipes(&list);
      close_step(&list, budgets_.tcp_close_share, &budgets_.tcp_excess);
    }
  }
  force_cycle = false;
  last_cycle_end_tick = platform::tick_count();
  // request_cycle() uses this duration to space out the next requests.
  last_cycle_duration = last_cycle_end_tick - start;
  --running_;
  return last_cycle_duration;
}

void global_dispatcher::sample_network() {
  const uint32_t now = platform::tick_count();
  if (last_network_sample_tick != kNone &&
      now - last_network_sample_tick < 2000)
    return;
  network_medium_ = network_bad_ = false;
  network_penalty_ = 0;
  int64_t value = 0;
  read_stat("network_condition", "autonomous_lan", &value);
  // Cleared after reading, so the same report is not counted again in the next sample.
  write_stat("network_condition", "autonomous_lan", 0);
  last_network_sample_tick = now;
  const uint32_t sample = value == 1 || value == 2 ? uint32_t(value) : 0;
  // Ten samples of two bits make 20 bits. The newest enters at the bottom and the mask drops the
  // eleventh.
  network_history = ((network_history << 2) | sample) & 0xFFFFF;
  uint32_t score = 0, nonzero = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t s = (network_history >> (2 * i)) & 3;
    // The newest sample weighs 10 and the oldest 1. Four fresh samples of 2 score 2 * (10 + 9 + 8
    // + 7) = 68, which is bad; two score 38, which is medium.
    score += s * (10 - i);
    if (s)
      ++nonzero;
  }
  if (score >= 60)
    network_bad_ = true;
  else if (score >= 30)
    network_medium_ = true;
  // At most 5000, when all ten samples are nonzero.
  network_penalty_ = 500 * nonzero;
}

void global_dispatcher::compute_budgets(uint32_t waiting_tasks,
                                        uint32_t udt_tasks,
                                        uint32_t udt_pipes,
                                        uint32_t tcp_tasks,
                                        uint32_t tcp_pipes) {
  // Starting from fresh values drops what the last cycle left over; the early return below keeps
  // these defaults.
  budgets_ = budgets();
  const uint32_t udt_limit = get_udt_connection_limit();
  if (connection_optimization != 1 || udt_limit == kNone)
    return;
  if (udt_pipes < udt_limit) {
    // With a limit of 20, 8 pipes and 5 waiting tasks the room is 12 and the share 12 / 5 = 2. The
    // share is at least 1, and the room, counted down in open_step(), stops the total from going
    // over.
    budgets_.udt_room = udt_limit - udt_pipes;
    if (waiting_tasks > 0)
      budgets_.udt_open_share =
          std::max<uint32_t>(1, budgets_.udt_room / waiting_tasks);
  } else if (udt_pipes > udt_limit) {
    budgets_.udt_room = 0;
    // With 26 pipes against a limit of 20 and 4 tasks the excess is 6 and the share 1, so this
    // cycle closes up to four and later ones the rest.
    budgets_.udt_excess = udt_pipes - udt_limit;
    if (udt_tasks > 0) {
      budgets_.udt_open_share = 0;
      budgets_.udt_close_share =
          std::max<uint32_t>(1, budgets_.udt_excess / udt_tasks);
    }
  } else {
    budgets_.udt_room = budgets_.udt_excess = 0;
    budgets_.udt_open_share = budgets_.udt_close_share = 0;
  }
  const uint32_t tcp_limit = get_tcp_connection_limit();
  // A limit of kNone can never be exceeded, so it needs no check of its own.
  if (tcp_pipes > tcp_limit) {
    budgets_.tcp_excess = tcp_pipes - tcp_limit;
    if (tcp_tasks > 0)
      budgets_.tcp_close_share =
          std::max<uint32_t>(1, budgets_.tcp_excess / tcp_tasks);
  } else {
    budgets_.tcp_excess = budgets_.tcp_close_share = 0;
  }
}

void global_dispatcher::open_step(task_dispatcher* task, uint32_t allowance) {
  std::vector<data_pipe_wrapper*> list;
  task->get_connect_candidates(&list);
  // Order matters only when some candidates must be left out. The stable sort keeps the task's own
  // order among equal scores.
  if (list.size() > allowance) {
    std::stable_sort(list.begin(), list.end(),
                     [](data_pipe_wrapper* a, data_pipe_wrapper* b) {
                       return a->get_open_score() > b->get_open_score();
                     });
  }
  // The share is what this task may open, the room what all tasks together have left.
  uint32_t budget = std::min(budgets_.udt_open_share, budgets_.udt_room);
  uint32_t handed = 0;
  for (data_pipe_wrapper* pipe : list) {
    if (handed >= allowance)
      break;
    // The UDT budget applies to plain peers that are not on TCP. Other pipes use up the allowance
    // alone, so they can still open when the budget is 0.
    if (budget == kNone || !pipe->resource()->is_plain_peer() ||
        pipe->is_tcp()) {
      pipe->connect();
      ++handed;
    } else if (budget > 0) {
      pipe->connect();
      ++handed;
      --budget;
      --budgets_.udt_room;
    }
  }
}

void global_dispatcher::close_step(std::vector<data_pipe_wrapper*>* list,
                                   uint32_t quota,
                                   uint32_t* counter) {
  // Brings the weakest pipes to the front. A list no longer than the quota is taken whole, and the
  // check also keeps begin + quota inside the list.
  if (list->size() > quota)
    std::partial_sort(list->begin(), list->begin() + quota, list->end(),
                      is_weaker);
  // The share is at least 1 even if the excess is smaller than the number of tasks, so the
  // remaining excess caps it: an excess of 2 over five tasks closes one pipe in each of the first
  // two.
  const uint32_t limit = std::min(quota, *counter);
  uint32_t handled = 0;
  for (data_pipe_wrapper* pipe : *list) {
    if (handled >= limit)
      break;
    pipe->close();
    ++handled;
    --*counter;
  }
}

void global_dispatcher::reserve_pass() {
  const uint32_t now = platform::tick_count();
  // kNone marks "never ran", so a tick that happens to equal it is stored as 0.
  last_reserve_tick = now == kNone ? 0 : now;
  std::vector<data_pipe_wrapper*> list;
  list.reserve(256);
  for (size_t i = 0; i < tasks_.size(); ++i)
    tasks_[i]->collect_tracker_peers(&list);
  auto by_rate = [](data_pipe_wrapper* a, data_pipe_wrapper* b) {
    return a->get_rate_sum() > b->get_rate_sum();
  };
  // Sorts just as far as rank matters: places past the maximum are all unreserved, and a list
  // within the minimum is reserved whole.
  if (list.size() > max_reserve_tracker_peer_)
    std::partial_sort(list.begin(), list.begin() + max_reserve_tracker_peer_,
                      list.end(), by_rate);
  else if (list.size() > min_reserve_tracker_peer_)
    std::sort(list.begin(), list.end(), by_rate);
  uint64_t sum = 0;
  uint32_t counted = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    data_pipe_wrapper* pipe = list[k];
    const uint32_t rate = pipe->get_secondary_rate();
    // The fastest peers up to the minimum are reserved whatever their rate. A rate of 0 is left
    // out of the average so that it does not pull it down.
    if (k < min_reserve_tracker_peer_) {
      if (rate) {
        sum += rate;
        ++counted;
      }
      pipe->_is_reserved = true;
    } else if (k < max_reserve_tracker_peer_) {
      if (rate) {
        sum += rate;
        ++counted;
      }
      // Past the minimum a peer is reserved while the average so far, its own rate included, is at
      // least 10240. Ten peers at 12000 and an eleventh at 4000 average 124000 / 11 = 11272, so
      // the eleventh is still reserved.
      pipe->_is_reserved = counted > 0 && sum / counted >= 10240;
    } else {
      // Cleared explicitly, as the peer may carry the mark from an earlier pass.
      pipe->_is_reserved = false;
    }
  }
}

}  // namespace dispatcher
