// dispatcher_bridge_imp: one download task's bridge to the block dispatcher.
//
// The dispatcher service makes one per task (CreateBridge); the task hands it
// its sources and pipes through IDispatcherBridge and releases it when the
// download ends, which hands every pipe back and ends the task's dispatching.
// The bridge owns the task's dispatch machinery:
//
//   wrappers          the wrapper_manager: a resource_wrapper per source and
//                     a data_pipe_wrapper per pipe, which forward every pipe
//                     event here (the dispatch_dispatcher face);
//   range dispatcher  which byte ranges each pipe fetches: the older one
//                     (normal_dispatcher_imp2) unless the new one is enabled
//                     and the task's link rank is 51..254
//                     (normal_dispatcher_imp); made by the first pass and
//                     replaced when the rule picks the other;
//   connect_dispatch  which pipes to open and close (normal_connect_dispatch,
//                     made on first use);
//   speed_meter       the task's speed (down_speed_calculator).
//
// Every "dispatch_period" (2000 ms) its frame timer runs a range dispatch
// pass and a connection dispatch step; a pipe whose ranges are done runs a
// pass at once. The passes share one coalescing guard: a request that
// arrives while a pass runs (on the same thread) is folded into at most one
// further run, two or more into two. The bridge also registers its
// task_dispatcher face with the global dispatcher, which polls it every
// cycle.
//
// Before it is freed the bridge leaves the global dispatcher and kills its
// timer, so neither reaches it afterwards; while it tears down, the events of
// the pipes it closes start no pass.
//
// Thread-safety: frame thread only; its reference count is not interlocked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/timeout_handler.h"
#include "interfaces/blockdispatch.h"

namespace dispatcher {

class down_speed_calculator;
class dispatch_stat_record;
class normal_connect_dispatch;
class wrapper_manager;

// What a range dispatcher is made with; the bridge's members, in the order
// both dispatchers take them.
struct range_dispatcher_inputs {
  IErrorCorrect* error_correct;
  IPriorityRangesGetter* priority_getter;
  IUndownloadRangesGetter* undownloaded_getter;
  stable_range_queue* priority_ranges;
  stable_range_queue* undownloaded_ranges;
  uint64_t* file_size;
  wrapper_manager* wrappers;
  dispatch_set_info_getter* set_info;
  down_speed_calculator* speed_meter;
  uint32_t task_kind;
  uint8_t* new_dispatcher_enabled;
};

// The makers of the two range dispatchers (range_dispatcher_factory.cpp).
// A test may put its own in place; null restores the built-in one.
typedef dispatch_dispatcher* (*range_dispatcher_maker)(
    const range_dispatcher_inputs& inputs);
void set_range_dispatcher_makers(range_dispatcher_maker newer,
                                 range_dispatcher_maker older);
dispatch_dispatcher* make_newer_range_dispatcher(
    const range_dispatcher_inputs& inputs);
dispatch_dispatcher* make_older_range_dispatcher(
    const range_dispatcher_inputs& inputs);

class dispatcher_bridge_imp : public IDispatcherBridge,
                              public wrapper_owner,
                              public task_dispatcher,
                              public timeout_handler,
                              public CUnknownSingleThread {
 public:
  // `task` must not be null (failed check); the other three may be.
  dispatcher_bridge_imp(IErrorCorrect* error_correct,
                        IPriorityRangesGetter* priority,
                        IUndownloadRangesGetter* undownloaded,
                        ITaskInfoForDispatcher* task);
  ~dispatcher_bridge_imp() override;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }

  // IDispatcherBridge
  HRESULT AddResource(IResource* resource) override;
  HRESULT AddResources(uint32_t count, IResource** resources) override;
  HRESULT DiscardResource(IResource* resource) override;
  HRESULT RemoveResource(IResource* resource) override;
  HRESULT KeepOnlyResource(IResource* resource) override;
  HRESULT ResetResources(IResource* resource) override;
  HRESULT NeedsResources() override;
  HRESULT SetOriginRetry(uint32_t count, uint32_t wait_seconds) override;
  HRESULT SetOriginThreadCount(uint32_t count) override;
  HRESULT SetTaskMode(uint32_t mode, uint32_t enable) override;
  HRESULT AddPipe(IDataPipe* pipe) override;
  HRESULT AddConnectedPipe(IDataPipe* pipe) override;
  HRESULT RemovePipe(IDataPipe* pipe) override;
  HRESULT DetachPipe(IDataPipe* pipe) override;
  HRESULT GetDownloadSpeed(uint32_t* speed) override;
  HRESULT GetResourceCount(uint32_t* count) override;
  HRESULT GetResources(IResourcesSetter* setter) override;
  HRESULT GetPipeCount(uint32_t* count) override;
  HRESULT GetPipes(IDataPipesSetter* setter) override;
  HRESULT GetResourcePipeCount(IResource* resource, uint32_t* count) override;
  HRESULT SetOptionFlag(uint32_t flag) override;
  HRESULT SetBlockSize(uint32_t size) override;
  HRESULT SetLinkRank(uint32_t rank) override;
  HRESULT DispatchRanges(uint32_t count, const byte_range* ranges) override;

  // dispatch_dispatcher
  void dispatch_ranges(const range_queue& excluded) override;
  void dispatch() override;
  void refresh() override;
  void on_pipe_ranges_done(data_pipe_wrapper* pipe) override;
  void on_pipe_data(data_pipe_wrapper* pipe, const byte_range* range) override;
  bool is_connect_flag_set() override;

  // task_dispatcher
  uint32_t get_pipe_count() override;
  uint32_t get_task_weight() override;
  void get_pipe_wrappers(std::vector<data_pipe_wrapper*>* list) override;
  void hook_task(uint32_t) override {}
  uint32_t get_current_speed() override;
  uint32_t get_average_speed() override;
  void set_download_speed_limit(uint32_t limit) override {
    speed_limit = limit;
  }
  void classify_pipes() override;
  void collect_tracker_peers(std::vector<data_pipe_wrapper*>* list) override;
  void get_connect_candidates(std::vector<data_pipe_wrapper*>* list) override;
  void get_udt_pipes(std::vector<data_pipe_wrapper*>* list) override;
  uint32_t count_udt_pipes() override {
    return static_cast<uint32_t>(udt_pipes.size());
  }
  void get_tcp_pipes(std::vector<data_pipe_wrapper*>* list) override;
  uint32_t count_tcp_pipes() override {
    return static_cast<uint32_t>(tcp_pipes.size());
  }
  uint32_t count_udt_candidates() override { return udt_candidate_count; }
  uint32_t count_connecting_udt() override { return connecting_udt_count; }
  uint32_t count_connected_udt() override { return connected_udt_count; }
  uint32_t get_recent_window_speed() override;
  uint32_t get_previous_window_speed() override;
  uint32_t get_measured_speed() override;

  // timeout_handler: timer 0 runs dispatch().
  void on_timer(uintptr_t timer_id) override;

  // dispatch_set_info_getter
  void get_block_size(uint32_t* size) override;
  void get_origin_retry(uint32_t* count, uint32_t* wait_seconds) override;
  void get_origin_thread_count(uint32_t* count) override;
  void get_link_rank(uint8_t* rank) override;
  void get_option_flag(uint8_t* flag) override;
  void get_speed_limit(uint32_t* limit) override;

  // wrapper_owner
  bool statistics_on() override { return statistics_switch || output_switch; }
  dispatch_stat_record* get_stat_collector() override;

  bool get_statistics_switch() const { return statistics_switch; }
  bool get_output_switch() const { return output_switch; }
  wrapper_manager* get_wrappers() const { return wrappers; }
  down_speed_calculator* get_speed_meter() const { return speed_meter.get(); }
  uint64_t get_file_size() const { return file_size; }
  const stable_range_queue& get_undownloaded_ranges() const {
    return undownloaded_ranges;
  }
  // The range dispatcher in use (null before the first pass).
  dispatch_dispatcher* current_range_dispatcher_if_any() const;
  bool uses_newer_range_dispatcher() const { return new_dispatcher != nullptr; }
  normal_connect_dispatch* get_connect_dispatch() const {
    return connect_dispatch.get();
  }

 private:
  // Runs `work` under the coalescing guard, then `rerun` once for one folded
  // request and twice for more.
  template <class Work, class Rerun>
  void guarded(Work work, Rerun rerun);
  dispatch_dispatcher* current_range_dispatcher();
  void refresh_task_ranges();
  void refresh_pipe_ranges(bool single_range_mode);
  void fill_undownloaded();
  normal_connect_dispatch* ensure_connect_dispatch();
  range_dispatcher_inputs inputs();

  platform::com_ptr<IErrorCorrect> error_correct;
  platform::com_ptr<IPriorityRangesGetter> priority_getter;
  platform::com_ptr<IUndownloadRangesGetter> undownloaded_getter;
  platform::com_ptr<ITaskInfoForDispatcher> task_info;
  int32_t block_size = 1;
  uint32_t link_rank;
  uint32_t task_kind = 0;
  uint8_t new_dispatcher_enabled = 1;
  stable_range_queue undownloaded_ranges;
  stable_range_queue priority_ranges;
  uint64_t file_size = 0;
  uint32_t task_mode = 0;
  uint32_t reentry_count = 0;
  std::unique_ptr<dispatch_dispatcher> new_dispatcher;
  std::unique_ptr<dispatch_dispatcher> old_dispatcher;
  wrapper_manager* wrappers;
  uint32_t origin_thread_count;
  uint32_t origin_retry_count;
  uint32_t origin_retry_wait_seconds;
  uint32_t speed_limit;
  uint8_t option_flag = 0;
  std::unique_ptr<down_speed_calculator> speed_meter;
  uint32_t created_tick;
  std::vector<data_pipe_wrapper*> pipe_scratch;
  std::unique_ptr<normal_connect_dispatch> connect_dispatch;
  std::vector<data_pipe_wrapper*> connect_candidates;
  std::vector<data_pipe_wrapper*> udt_pipes;
  std::vector<data_pipe_wrapper*> tcp_pipes;
  uint32_t udt_candidate_count = 0;
  uint32_t connecting_udt_count = 0;
  uint32_t connected_udt_count = 0;
  std::unique_ptr<dispatch_stat_record> stat_collector;
  bool statistics_switch = false;
  bool output_switch = false;
  bool closing = false;
  bool timer_set = false;
  // The early connection pass (on_pipe_data) may still run; its one-shot
  // timer (id 1) is set.
  bool ramp_pending = true;
  bool ramp_timer_set = false;
};

}  // namespace dispatcher
