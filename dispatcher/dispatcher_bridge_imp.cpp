/*
 * Keeps one task's sources, pipes and byte ranges in step with the objects that decide on them.
 * Calls from the task mostly go straight to the wrapper manager, while range and connection passes
 * start from the timers, from pipe events or from the task and run under one guard. A range pass
 * first reloads the file size and the missing and priority ranges, then the pipes' ranges, and
 * only then asks the chosen range dispatcher to act. The helpers hold pointers to these members,
 * so the members are refilled in place and the helpers must not outlive the bridge.
 */
#include "dispatcher/dispatcher_bridge_imp.h"

#include "common/base/vexal_assert.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/down_speed_calculator.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/normal_connect_dispatch.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/ranges_setter.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/setting.h"
#include "dispatcher/wrapper_manager.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;
// The one-shot timer of the early connection pass (0 is the dispatch period).
constexpr uintptr_t kRampTimer = 1;

}  // namespace

// Registers with the global dispatcher and starts the periodic timer, so the bridge can be polled
// and run passes without any further call from the task. The range and connection dispatchers are
// not made here but on first use.
dispatcher_bridge_imp::dispatcher_bridge_imp(
    IErrorCorrect* error_correct_in,
    IPriorityRangesGetter* priority,
    IUndownloadRangesGetter* undownloaded,
    ITaskInfoForDispatcher* task)
    : CUnknownSingleThread("dispatcher_bridge_imp"),
      error_correct(error_correct_in),
      priority_getter(priority),
      undownloaded_getter(undownloaded),
      task_info(task) {
  const dispatch_config* config = dispatch_config::instance();
  link_rank = static_cast<uint32_t>(config->default_task_link_rank);
  created_tick = platform::tick_count();
  if (!task_info)
    vexal_assert_fail("_task_info_for_dispatcher_ptr != NULL", "vexal_assert",
                      "dispatcher_bridge_imp", 57);
  // Preset to 0, so the kind stays 0 if the call writes nothing.
  int32_t kind = 0;
  task_info->GetTaskKind(&kind);
  task_kind = static_cast<uint32_t>(kind);
  wrappers = new wrapper_manager(this);
  global_dispatcher::instance()->register_task(this);
  // Without a frame there is no periodic pass; passes then come only from the task's calls and
  // pipe events.
  if (IAsynFrame* frame = frame_holder::frame())
    timer_set = SUCCEEDED(frame->SetTimer(
        timer_sink(), 0, static_cast<uint32_t>(config->dispatch_period), TRUE));
  origin_thread_count =
      static_cast<uint32_t>(config->origninal_default_thread_count);
  origin_retry_count =
      static_cast<uint32_t>(config->original_default_retry_count);
  origin_retry_wait_seconds =
      static_cast<uint32_t>(config->original_default_retry_wait_seconds);
  speed_meter = std::make_unique<down_speed_calculator>();
  // The default of -1 becomes 0xFFFFFFFF, the largest limit the unsigned field can hold.
  speed_limit = static_cast<uint32_t>(
      read_setting("env", "user_download_speed_limit", -1));
  statistics_switch =
      read_setting_flag("env", "statistic_down_dispatcher_switch", false);
  output_switch = read_setting_flag("dispatch", "output_dispatch_stat", false);
  // Only tasks of kind 0 keep statistics; for any other kind both switches are forced off,
  // whatever the settings say.
  if (task_kind != 0)
    statistics_switch = output_switch = false;
  count_bridge_in();
}

// The order matters: first nothing outside may call in, then the wrappers go, then the objects
// that only the passes use.
dispatcher_bridge_imp::~dispatcher_bridge_imp() {
  // The pipes closed below raise their events to us: they start no pass.
  closing = true;
  // Uses existing() and checks for null, since the global dispatcher may be gone by now.
  if (global_dispatcher* global = global_dispatcher::existing())
    global->unregister_task(this);
  if (IAsynFrame* frame = frame_holder::frame()) {
    frame->KillTimer(timer_sink(), 0);
    if (ramp_timer_set)
      frame->KillTimer(timer_sink(), kRampTimer);
  }
  // The speed meter and the statistics record are still alive here, because removing the wrappers
  // can call back into the bridge as their owner.
  delete wrappers;
  wrappers = nullptr;
  connect_dispatch.reset();
  new_dispatcher.reset();
  old_dispatcher.reset();
  speed_meter.reset();
  stat_collector.reset();
  count_bridge_out();
}

// Both accepted ids yield the same IDispatcherBridge pointer. The cast picks that base explicitly
// because the class has several, and the result carries a reference the caller must release.
HRESULT dispatcher_bridge_imp::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid != IDispatcherBridge::iid && riid != IUnknown::iid)
    return E_NOINTERFACE;
  *object = static_cast<IDispatcherBridge*>(this);
  AddRef();
  return S_OK;
}

// ---- IDispatcherBridge ----

HRESULT dispatcher_bridge_imp::AddResource(IResource* resource) {
  if (!resource)
    return S_OK;
  wrappers->add_resource(resource);
  // Only S_FALSE brings the connection pass forward for this source; on any other answer it waits
  // for a later pass. The global cycle below runs either way.
  if (resource->QueryReserved() == S_FALSE)
    refresh();
  global_dispatcher::instance()->run_cycle();
  return S_OK;
}

// Adds the whole batch before a single connection pass, so that pass can choose among all the new
// sources. An empty batch or a null array counts as success and starts nothing.
HRESULT dispatcher_bridge_imp::AddResources(uint32_t count,
                                            IResource** resources) {
  if (count == 0 || !resources)
    return S_OK;
  wrappers->add_resources(count, resources);
  refresh();
  global_dispatcher::instance()->run_cycle();
  return S_OK;
}

HRESULT dispatcher_bridge_imp::DiscardResource(IResource* resource) {
  wrappers->abandon_resource(resource);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::RemoveResource(IResource* resource) {
  wrappers->remove_resource(resource);
  return S_OK;
}

// The names cross over here: this call maps to abandon_other_resources, while ResetResources below
// maps to the manager's keep_only_resource.
HRESULT dispatcher_bridge_imp::KeepOnlyResource(IResource* resource) {
  wrappers->abandon_other_resources(resource);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::ResetResources(IResource* resource) {
  wrappers->keep_only_resource(resource);
  return S_OK;
}

// Both answers are success codes, so callers must compare with S_OK rather than use SUCCEEDED.
// Asking also creates the connection dispatcher if there is none yet.
HRESULT dispatcher_bridge_imp::NeedsResources() {
  return ensure_connect_dispatch()->wants_more_resources() ? S_OK : S_FALSE;
}

HRESULT dispatcher_bridge_imp::SetOriginRetry(uint32_t count,
                                              uint32_t wait_seconds) {
  origin_retry_count = count;
  origin_retry_wait_seconds = wait_seconds;
  return S_OK;
}

HRESULT dispatcher_bridge_imp::SetOriginThreadCount(uint32_t count) {
  origin_thread_count = count;
  return S_OK;
}

// The enable flag is stored even when the call returns early, and the next range pass acts on it.
// The mode is stored only when enable is nonzero and the mode differs; from the initial mode 0, a
// call with (0, 1) changes nothing but the flag.
HRESULT dispatcher_bridge_imp::SetTaskMode(uint32_t mode, uint32_t enable) {
  new_dispatcher_enabled = enable != 0;
  if (enable == 0 || mode == task_mode)
    return S_OK;
  // Must come before the reset below, while the newer dispatcher still exists; the older one gets
  // no such call.
  if (new_dispatcher)
    new_dispatcher->hook_before_release();
  task_mode = mode;
  new_dispatcher.reset();
  old_dispatcher.reset();
  // Builds the replacement at once and reloads the ranges, but dispatches nothing.
  current_range_dispatcher();
  return S_OK;
}

HRESULT dispatcher_bridge_imp::AddPipe(IDataPipe* pipe) {
  return wrappers->add_pipe(pipe, false) ? S_OK : E_FAIL;
}

HRESULT dispatcher_bridge_imp::AddConnectedPipe(IDataPipe* pipe) {
  global_dispatcher* global = global_dispatcher::instance();
  // The count covers all tasks, not just this one. On reaching the limit the pipe is not added and
  // the caller gets S_FALSE, which still passes SUCCEEDED.
  if (global->count_all_udt_pipes() >=
      global_dispatcher::get_udt_connection_limit())
    return S_FALSE;
  wrappers->add_pipe(pipe, true);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::RemovePipe(IDataPipe* pipe) {
  wrappers->remove_pipe(pipe);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::DetachPipe(IDataPipe* pipe) {
  wrappers->detach_pipe_of(pipe);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::GetDownloadSpeed(uint32_t* speed) {
  if (!speed)
    return E_POINTER;
  // The meter's 0xFFFFFFFF means it has no figure and is shown to the task as 0. The
  // get_current_speed() used by the global dispatcher passes that value through unchanged.
  const uint32_t current = speed_meter->get_current_speed();
  *speed = current == kUnknown ? 0 : current;
  return S_OK;
}

HRESULT dispatcher_bridge_imp::GetResourceCount(uint32_t* count) {
  if (!count)
    return E_POINTER;
  *count = wrappers->total_resources();
  return S_OK;
}

HRESULT dispatcher_bridge_imp::GetResources(IResourcesSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::vector<IResource*> list;
  wrappers->list_resources(&list);
  // The array belongs to this function and is valid only during the call; an empty list is passed
  // as a null pointer with count 0.
  setter->Set(static_cast<uint32_t>(list.size()),
              list.empty() ? nullptr : list.data());
  return S_OK;
}

HRESULT dispatcher_bridge_imp::GetPipeCount(uint32_t* count) {
  if (!count)
    return E_POINTER;
  *count = wrappers->total_pipes();
  return S_OK;
}

HRESULT dispatcher_bridge_imp::GetPipes(IDataPipesSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::vector<IDataPipe*> list;
  wrappers->list_pipes(&list);
  setter->Set(static_cast<uint32_t>(list.size()),
              list.empty() ? nullptr : list.data());
  return S_OK;
}

HRESULT dispatcher_bridge_imp::GetResourcePipeCount(IResource* resource,
                                                    uint32_t* count) {
  if (!count)
    return E_POINTER;
  *count = wrappers->pipes_of_resource(resource);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::SetOptionFlag(uint32_t flag) {
  // Any nonzero value is stored as 1.
  option_flag = flag != 0;
  return S_OK;
}

HRESULT dispatcher_bridge_imp::SetBlockSize(uint32_t size) {
  block_size = static_cast<int32_t>(size);
  return S_OK;
}

HRESULT dispatcher_bridge_imp::SetLinkRank(uint32_t rank) {
  // All 32 bits are kept but readers use only the low byte: 307 (0x133) acts as rank 51. The
  // change takes effect on the next range pass.
  link_rank = rank;
  return S_OK;
}

HRESULT dispatcher_bridge_imp::DispatchRanges(uint32_t count,
                                              const byte_range* ranges) {
  range_queue excluded;
  // With null ranges the count is ignored and the pass runs with nothing excluded.
  if (ranges) {
    for (uint32_t i = 0; i < count; ++i)
      excluded.add_range(ranges[i]);
  }
  dispatch_ranges(excluded);
  return S_OK;
}

// ---- the passes ----

template <class Work, class Rerun>
void dispatcher_bridge_imp::guarded(Work work, Rerun rerun) {
  if (closing)
    return;
  // A nested request only raises the count and returns. One nested request makes it 2, the
  // decrement after work() leaves 1, and rerun runs once; three make it 4, then 3, and the clamp
  // below cuts the rest to one more, so rerun runs twice. What reruns is the outer pass's choice,
  // so the arguments of a folded request are dropped.
  if (++reentry_count > 1)
    return;
  // A pass may lead the task to drop its last reference.
  platform::com_ptr<IDispatcherBridge> keep(this);
  work();
  --reentry_count;
  // Requests made during a rerun are counted too and lead to another round.
  while (reentry_count != 0 && !closing) {
    rerun();
    --reentry_count;
    if (reentry_count > 1)
      reentry_count = 1;
  }
  reentry_count = 0;
}

// Clears first, so that without a getter the size is 0 (unknown) and the list empty. Other objects
// point at both members, so they are refilled rather than replaced.
void dispatcher_bridge_imp::fill_undownloaded() {
  file_size = 0;
  undownloaded_ranges.clear();
  if (undownloaded_getter) {
    CRangesSetter setter(&undownloaded_ranges);
    undownloaded_getter->GetUndownloadRanges(&setter, &file_size);
  }
}

void dispatcher_bridge_imp::refresh_task_ranges() {
  fill_undownloaded();
  // The open end is closed before the total is taken, so that the speed
  // meter counts bytes, not the open length.
  if (task_kind == 0 && file_size != 0 && !undownloaded_ranges.empty()) {
    // Copied because the queue is changed below. With a size of 1000, an open range starting at
    // 600 becomes 600 with length 400; the test position < file_size keeps that subtraction from
    // wrapping.
    const byte_range last = undownloaded_ranges.ranges().back();
    if (last.end() == UINT64_MAX && last.position < file_size) {
      undownloaded_ranges.remove_range(last);
      undownloaded_ranges.add_range(
          byte_range(last.position, file_size - last.position));
    }
  }
  // The cached total is not trusted after edits to the queue, so it is taken again before the
  // meter reads it.
  undownloaded_ranges.recompute_total();
  priority_ranges.clear();
  if (priority_getter) {
    CRangesSetter setter(&priority_ranges);
    priority_getter->GetPriorityRanges(&setter);
  }
  priority_ranges.recompute_total();
  // With the size unknown, the remaining bytes say nothing about progress, so the meter is not
  // fed.
  if (file_size == 0)
    return;
  speed_meter->feed(undownloaded_ranges.cached_total());
  speed_meter->update();
}

// Needs the file size from refresh_task_ranges, so it must run after it. The scratch list is a
// member so that its storage is reused from pass to pass.
void dispatcher_bridge_imp::refresh_pipe_ranges(bool single_range_mode) {
  pipe_scratch.reserve(2048);
  pipe_scratch.clear();
  wrappers->collect_pipes(&pipe_scratch);
  for (data_pipe_wrapper* pipe : pipe_scratch)
    pipe->refresh_ranges(file_size, task_kind == 0, single_range_mode);
}

// Most entries point into the bridge, so a dispatcher sees later changes to the size, the ranges
// and the enable flag without being rebuilt. The task kind is copied, as it is set once in the
// constructor.
range_dispatcher_inputs dispatcher_bridge_imp::inputs() {
  return {error_correct.get(),
          priority_getter.get(),
          undownloaded_getter.get(),
          &priority_ranges,
          &undownloaded_ranges,
          &file_size,
          wrappers,
          this,
          speed_meter.get(),
          task_kind,
          &new_dispatcher_enabled};
}

// Reloads all ranges on every call, then returns the dispatcher the current rule picks, keeping
// the existing one if the choice is unchanged. Ranks 50 and 255 get the older one, 51 and 254 the
// newer one if enabled. The unused one is released first, so at most one exists.
dispatch_dispatcher* dispatcher_bridge_imp::current_range_dispatcher() {
  refresh_task_ranges();
  const uint32_t rank = link_rank & 0xFF;
  if (new_dispatcher_enabled && rank >= 51 && rank <= 254) {
    refresh_pipe_ranges(false);
    old_dispatcher.reset();
    if (!new_dispatcher)
      new_dispatcher.reset(make_newer_range_dispatcher(inputs()));
    return new_dispatcher.get();
  }
  refresh_pipe_ranges(true);
  new_dispatcher.reset();
  if (!old_dispatcher)
    old_dispatcher.reset(make_older_range_dispatcher(inputs()));
  return old_dispatcher.get();
}

dispatch_dispatcher* dispatcher_bridge_imp::current_range_dispatcher_if_any()
    const {
  return new_dispatcher ? new_dispatcher.get() : old_dispatcher.get();
}

normal_connect_dispatch* dispatcher_bridge_imp::ensure_connect_dispatch() {
  if (!connect_dispatch)
    connect_dispatch = std::make_unique<normal_connect_dispatch>(
        &undownloaded_ranges, &file_size, wrappers,
        static_cast<dispatch_set_info_getter*>(this), speed_meter.get(),
        task_kind, new_dispatcher_enabled);
  return connect_dispatch.get();
}

// The exclusions apply to this run only; a rerun is a plain pass, and a call folded into a running
// pass loses its list.
void dispatcher_bridge_imp::dispatch_ranges(const range_queue& excluded) {
  auto rerun = [this] {
    if (dispatch_dispatcher* d = current_range_dispatcher())
      d->dispatch();
  };
  guarded(
      [&] {
        if (dispatch_dispatcher* d = current_range_dispatcher())
          d->dispatch_ranges(excluded);
      },
      rerun);
}

void dispatcher_bridge_imp::dispatch() {
  auto rerun = [this] {
    if (dispatch_dispatcher* d = current_range_dispatcher())
      d->dispatch();
  };
  // Ranges are handed out first, then connections are considered. A rerun repeats only the range
  // part, so folded requests do not open more pipes.
  guarded(
      [this] {
        if (dispatch_dispatcher* d = current_range_dispatcher())
          d->dispatch();
        if (!closing)
          ensure_connect_dispatch()->connect_pass();
      },
      rerun);
}

void dispatcher_bridge_imp::on_pipe_ranges_done(data_pipe_wrapper* pipe) {
  auto rerun = [this] {
    if (dispatch_dispatcher* d = current_range_dispatcher())
      d->dispatch();
  };
  // The rerun does not use the pipe pointer, since the pipe may have been removed by the first
  // run.
  guarded(
      [this, pipe] {
        if (dispatch_dispatcher* d = current_range_dispatcher())
          d->on_pipe_ranges_done(pipe);
      },
      rerun);
}

// A connection pass without a range dispatch: it reloads the missing ranges and the size that pass
// looks at, but leaves the pipes' ranges alone.
void dispatcher_bridge_imp::refresh() {
  guarded(
      [this] {
        fill_undownloaded();
        undownloaded_ranges.recompute_total();
        if (file_size != 0) {
          speed_meter->feed(undownloaded_ranges.cached_total());
          speed_meter->update();
        }
        ensure_connect_dispatch()->connect_pass();
      },
      [this] { ensure_connect_dispatch()->connect_pass(); });
}

bool dispatcher_bridge_imp::is_connect_flag_set() {
  return NeedsResources() == S_OK;
}

// A download's first connection is opened before its source has shown
// whether it answers ranges, and until it has, no pass can give the source
// another connection (resource_wrapper::can_open_pipe). Its answer shows
// it: the pass that opens the others then runs on the first data that
// can use it, rather than on the next dispatch period; the global cycle
// starts the new pipes at once and they get their ranges. Once per task, and only before the periodic
// connection pass has run a second time; the pass itself counts and opens
// as ever (limits, open-once counts, the per-host cap).
void dispatcher_bridge_imp::on_pipe_data(data_pipe_wrapper* pipe,
                                         const byte_range*) {
  if (!ramp_pending || closing || ramp_timer_set)
    return;
  // Gives up for good, so later data events return at the first test.
  if (!connect_dispatch || connect_dispatch->passes() >= 2) {
    ramp_pending = false;
    return;
  }
  resource_wrapper* resource = pipe ? pipe->resource() : nullptr;
  // The early pass stays pending here, so the next data event tries again, perhaps for another
  // source.
  if (!resource || !resource->is_server() || !resource->can_open_pipe())
    return;
  // Cleared before the timer is set, so a missing frame or a failed SetTimer is not retried; the
  // periodic pass then does the work.
  ramp_pending = false;
  // Not inside the pipe's own data event: the pass may hand this pipe a
  // new range.
  if (IAsynFrame* frame = frame_holder::frame())
    ramp_timer_set =
        SUCCEEDED(frame->SetTimer(timer_sink(), kRampTimer, 0, FALSE));
}

void dispatcher_bridge_imp::on_timer(uintptr_t timer_id) {
  if (timer_id == 0) {
    dispatch();
  } else if (timer_id == kRampTimer && ramp_timer_set) {
    // The one-shot timer has fired, so the destructor no longer has to kill it, and a stray event
    // with this id is ignored.
    ramp_timer_set = false;
    guarded(
        [this] {
          ensure_connect_dispatch()->connect_pass_now();
          // The global cycle starts the pipes the pass opened (within its
          // connection budgets) now rather than on its next period.
          global_dispatcher::instance()->request_cycle(true);
          if (dispatch_dispatcher* d = current_range_dispatcher())
            d->dispatch();
        },
        [this] {
          if (dispatch_dispatcher* d = current_range_dispatcher())
            d->dispatch();
        });
  }
}

// ---- task_dispatcher ----

uint32_t dispatcher_bridge_imp::get_pipe_count() {
  return wrappers->total_pipes();
}

// A small file of kind 0 weighs 30, everything else 20, including a file whose size is still
// unknown (0).
uint32_t dispatcher_bridge_imp::get_task_weight() {
  return task_kind == 0 && file_size != 0 &&
                 file_size <= dispatch_config::instance()->small_file_size
             ? 30
             : 20;
}

void dispatcher_bridge_imp::get_pipe_wrappers(
    std::vector<data_pipe_wrapper*>* list) {
  wrappers->collect_pipes(list);
}

uint32_t dispatcher_bridge_imp::get_current_speed() {
  return speed_meter->get_current_speed();
}

uint32_t dispatcher_bridge_imp::get_average_speed() {
  return speed_meter->get_average_speed();
}

// Takes a snapshot that the candidate, UDT and TCP getters and counters read until the next call.
// The lists hold plain pointers to wrappers, so call this again before using them once pipes may
// have gone.
void dispatcher_bridge_imp::classify_pipes() {
  std::vector<data_pipe_wrapper*> list;
  wrappers->collect_pipes(&list);
  connect_candidates.clear();
  udt_pipes.clear();
  tcp_pipes.clear();
  udt_candidate_count = connecting_udt_count = connected_udt_count = 0;
  const uint32_t now = platform::tick_count();
  for (data_pipe_wrapper* pipe : list) {
    resource_wrapper* resource = pipe->resource();
    switch (pipe->get_state()) {
      case data_pipe_wrapper::CONNECT_WAITING:
        // The signed difference survives the tick counter's wrap. With next 0xFFFFFFFB and now 5
        // it is -10, so the pipe is due, though a plain comparison would say it is not. It holds
        // while the two are less than 2^31 ticks apart.
        if (static_cast<int32_t>(pipe->get_next_connect_tick() - now) <= 0) {
          // Speed and score are brought up to date before the pipe is listed, so whoever ranks the
          // candidates sees current figures.
          pipe->update_speed();
          pipe->update_open_score();
          connect_candidates.push_back(pipe);
          if (resource->is_plain_peer() && !pipe->is_tcp())
            ++udt_candidate_count;
        }
        break;
      case data_pipe_wrapper::TL_CONNECTING:
      case data_pipe_wrapper::AL_CONNECTING:
        // Counts first attempts only; a pipe that has failed before is left out.
        if (resource->is_plain_peer() && !pipe->is_tcp() &&
            pipe->get_fail_count() == 0)
          ++connecting_udt_count;
        break;
      case data_pipe_wrapper::CONNECTED:
        // Connected pipes to servers go into neither list.
        if (!resource->is_server()) {
          if (!pipe->is_tcp()) {
            udt_pipes.push_back(pipe);
            ++connected_udt_count;
          } else {
            tcp_pipes.push_back(pipe);
          }
        }
        break;
      default:
        break;
    }
  }
}

// Appends this task's connected non-server pipes whose peer flag is clear, with fresh rates. The
// size is reloaded first because no pass may have run yet; while it is unknown nothing is added.
void dispatcher_bridge_imp::collect_tracker_peers(
    std::vector<data_pipe_wrapper*>* list) {
  fill_undownloaded();
  if (file_size == 0)
    return;
  const uint32_t rank = link_rank & 0xFF;
  // For kind 0 the newer dispatcher must be enabled and the rank at least 50, which takes in 50
  // and 255 as well. Other kinds skip this test.
  if (task_kind == 0 &&
      !(new_dispatcher_enabled && (rank >= 50 || rank == 255)))
    return;
  std::vector<data_pipe_wrapper*> all;
  wrappers->collect_pipes(&all);
  for (data_pipe_wrapper* pipe : all) {
    if (pipe->is_connected() && !pipe->resource()->is_server() &&
        !pipe->peer_pipe_flag()) {
      pipe->refresh_rates();
      list->push_back(pipe);
    }
  }
}

// Appends without clearing, as do the two getters below, so a caller can gather the pipes of
// several tasks in one list.
void dispatcher_bridge_imp::get_connect_candidates(
    std::vector<data_pipe_wrapper*>* list) {
  list->insert(list->end(), connect_candidates.begin(),
               connect_candidates.end());
}

void dispatcher_bridge_imp::get_udt_pipes(
    std::vector<data_pipe_wrapper*>* list) {
  list->insert(list->end(), udt_pipes.begin(), udt_pipes.end());
}

void dispatcher_bridge_imp::get_tcp_pipes(
    std::vector<data_pipe_wrapper*>* list) {
  list->insert(list->end(), tcp_pipes.begin(), tcp_pipes.end());
}

uint32_t dispatcher_bridge_imp::get_recent_window_speed() {
  return speed_meter->get_recent_window_speed();
}

uint32_t dispatcher_bridge_imp::get_previous_window_speed() {
  return speed_meter->get_previous_window_speed();
}

uint32_t dispatcher_bridge_imp::get_measured_speed() {
  return speed_meter->get_measured_speed();
}

// ---- dispatch_set_info_getter ----

void dispatcher_bridge_imp::get_block_size(uint32_t* size) {
  *size = static_cast<uint32_t>(block_size);
}

void dispatcher_bridge_imp::get_origin_retry(uint32_t* count,
                                             uint32_t* wait_seconds) {
  *count = origin_retry_count;
  *wait_seconds = origin_retry_wait_seconds;
}

void dispatcher_bridge_imp::get_origin_thread_count(uint32_t* count) {
  *count = origin_thread_count;
}

// Gives the low byte only, the same part the range dispatcher choice looks at.
void dispatcher_bridge_imp::get_link_rank(uint8_t* rank) {
  *rank = static_cast<uint8_t>(link_rank & 0xFF);
}

void dispatcher_bridge_imp::get_option_flag(uint8_t* flag) {
  *flag = option_flag;
}

void dispatcher_bridge_imp::get_speed_limit(uint32_t* limit) {
  *limit = speed_limit;
}

// Made on first request and owned by the bridge. The switches are not tested here, so callers ask
// statistics_on() first if they want no record made.
dispatch_stat_record* dispatcher_bridge_imp::get_stat_collector() {
  if (!stat_collector)
    stat_collector = std::make_unique<dispatch_stat_record>();
  return stat_collector.get();
}

}  // namespace dispatcher

