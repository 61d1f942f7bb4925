// p2sp_task_event_handler: the controller of one download task. The task
// object (CP2spTask) makes it through the module's controller factory and
// keeps it for its life; everything it decides runs on the frame thread,
// reached by frame messages (task_controller.h for the task's; the pipes',
// server_data_pipe.h; the data file's, data_file_handler.h) and by its one
// repeating timer (id 100), the stall watchdog.
//
// It owns the run's machinery: the origin source, the server pipe manager
// and the server source store, the data file manager, the priority ranges,
// the error correction, the dispatcher bridge (made per run from the block
// dispatcher plugin), a speed meter and the two speed-limit adapters, and
// the peer data input, and the sub-task (CP2sSubTask) once a server source
// is added to the task or the task runs pinned to another server (type 10):
// the pipes of every source but the origin report to the sub-task.
//
// States: 0 idle, 1 running, 2 stopping (waiting for the data file to
// close), 3 finalizing (the final rename failed, waiting for its report),
// 4 failing (waiting for the data file to close). An end code (10 stopped,
// 11 completed, 12 failed) is only ever set together with idle; the
// wind-down (finish_task) then runs after the message that set it, never
// inside a pipe's or the data file's own call: a code set by a message sent
// from inside such a call (the byte count, 17) is wound down by a message
// of its own.
//
// Completion: code 11 only when the finished file's content id is the one
// the task expected (given by the caller or by the URL's "gcid="); otherwise
// the task ends with 12 (status error code 10002), the ".qd" and ".cfg" are
// removed and nothing is placed at the target.
//
// A task whose block dispatcher cannot be had ends with 12 at its start.
//
// Thread-safety: see task_controller.h. release() may come from any thread:
// it runs the teardown on the frame thread (waiting for it, not for the
// run) and frees the controller there once no message of its own is being
// handled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "common/values/url.h"
#include "common/utils/speed_calculator.h"
#include "interfaces/blockdispatch.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/p2sp_task_info.h"
#include "p2sp/task_controller.h"
#include "p2sp/timeout_handler.h"

namespace p2sp {

class CP2sSubTask;
class correct_error_manager;
class data_file_manager;
class data_input_for_p2p;
class dispatcher_bridge;
class priority_ranges;
class server_pipe_link;
class server_pipe_manager;
class server_res_store;
class server_resource;
class speed_limit_adapter;
struct block_check_result;

class p2sp_task_event_handler : public task_controller,
                                public asyn_message_handler,
                                public p2sp_task_info,
                                public timeout_handler,
                                public ITaskInfoForDispatcher,
                                public CUnknownMultiThread {
 public:
  enum ctrl_state : int32_t {
    INTERNAL_STATE_IDLE = 0,
    INTERNAL_STATE_RUNNING = 1,
    INTERNAL_STATE_STOPPING = 2,
    INTERNAL_STATE_FINALIZING = 3,
    INTERNAL_STATE_FAILING = 4,
  };
  static constexpr uintptr_t kTimerId = 100;
  static constexpr uint32_t kBlockSize = 4194304;
  static constexpr int kStallTicks = 100;

  p2sp_task_event_handler(CP2spTask* task,
                          task_status* status,
                          task_parameters* params);

  // The module's factory (task_controller.h).
  static task_controller* create(CP2spTask* task,
                                 task_status* status,
                                 task_parameters* params);
  // Controllers alive in the process.
  static long live_count();

  // task_controller.
  void release() override;
  IAsynMessageEvents* message_sink() override { return sink(); }
  bool is_idle() override;
  int32_t get_speed() override;
  void set_speed_limit(int32_t server, ISpeedLimit* limit) override;
  void set_peer_enabled(int32_t which, int32_t value) override;
  void set_sources_send_referer(int32_t which, int32_t value) override;
  int32_t add_server_source(const std::string& url, int32_t tag) override;
  void remove_added_sources() override;
  int32_t get_origin_state() override;
  void add_discard_url(const std::string& url) override;
  HRESULT get_data_input(IDataInput** input) override;
  HRESULT get_data_output(IDataOutput** output) override;
  HRESULT get_sub_task(IP2sSubTask** sub_task) override;
  HRESULT get_origin_resource(IResource** resource) override;
  bool set_origin_cookie(const std::string& text) override;
  bool set_origin_if_modified_since(const std::string& text) override;
  bool get_last_modified(std::string* text) override;
  void get_origin_totals(p2sp_origin_totals_record* totals) override;
  void set_block_hashes(
      int32_t status,
      const std::vector<std::pair<uint32_t, std::string>>& hashes) override;
  void set_target_name(const std::u16string& name) override;
  std::u16string get_target_name() override;
  void set_suggested_name(const std::u16string& name) override;
  std::u16string get_suggested_name() override;
  int32_t store_count() override;

  // IUnknown / ITaskInfoForDispatcher.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  HRESULT GetTaskKind(int32_t* kind) override;
  HRESULT GetUrlText(IStringSetter* setter) override;
  HRESULT GetContentId(IStringSetter* setter) override;
  HRESULT GetFilePath(IWStringSetter* setter) override;
  HRESULT GetDispatchInfo(uint8_t* record) override;
  HRESULT GetReservedValue(int32_t* value) override;

  // asyn_message_handler / timeout_handler.
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override;
  void on_discard(uint32_t id, uintptr_t first, uintptr_t second) override;
  void on_timer(uintptr_t timer_id) override;

  // p2sp_task_info (frame thread).
  void get_received_ranges(range_queue* out) override;
  void add_progress(uint32_t bytes) override;
  void get_server_sources(std::vector<server_resource*>* list) override;
  int get_peer_info(int32_t* count, uint8_t* flag) override;
  int discard_sources(const std::vector<IResource*>& sources) override;
  int on_bytes_received(server_pipe_link* pipe, uint32_t bytes) override;
  void set_downloading() override;
  int get_query_flags() override;

  // The code callers read: the status error code when set, else the error
  // kind, 0 and 99 as 9999.
  int32_t get_error_code();
  // Dispatch modes 0 and 1 only.
  static bool is_valid_mode(int32_t value);
  data_file_manager* get_file_manager() const { return file_manager_; }

  // For tests and the task's reports.
  int32_t state() const { return ctrl_state_; }
  int32_t end_code() const { return end_code_; }
  int stall_count() const { return stall_count_; }
  data_file_manager* file_manager() const { return file_manager_; }
  server_res_store* store() const { return store_; }
  dispatcher_bridge* bridge() const { return dispatcher_; }
  correct_error_manager* corrector() const { return corrector_; }
  CP2sSubTask* sub_task() const { return sub_task_; }
  bool has_expected_content_id() const { return has_expected_id_; }

  // The 118-byte dispatch record without the frame-thread check.
  void fill_dispatch_info(uint8_t* record);
  // The error information at a failure.
  void fill_error_info();
  // Reacts to a batch of block checks (message 104).
  void check_written_blocks(std::vector<block_check_result>* results);

 protected:
  ~p2sp_task_event_handler() override;

 private:
  int check_ctrl_state();
  void handle_message(uint32_t id, uintptr_t first, uintptr_t second);
  void release_message_parameter(uint32_t id, uintptr_t first);
  void end_task(int32_t code);
  void start_task();
  bool prepare_download();
  void stop_task();
  bool fail_stop();
  bool try_complete();
  bool compute_content_id();
  void finish_task();
  void restart_task();
  void continued_task_check(bool* go_on);
  void drop_dispatcher();
  void make_sub_task(uint64_t file_size);
  void stop_sub_task(bool destroy);
  void share_file_size();
  bool start_pinned_server(IDispatcherBridge* channel);
  void make_parts();
  void release_parts();
  void teardown();
  void post_self(uint32_t id, uintptr_t first = 0);
  void kill_run_timer();

  // Pipe, data file and source events.
  void on_pipe_file_size(server_pipe_link* pipe, uint64_t size);
  void on_pipe_size_error(server_pipe_link* pipe, uint64_t size);
  void assign_pipe_ranges(server_pipe_link* pipe);
  int close_pipe(server_pipe_link* pipe, bool failed);
  void on_pipe_finished(server_pipe_link* pipe);
  void on_pipe_failed(server_pipe_link* pipe);
  void on_pipe_size_recheck(server_pipe_link* pipe);
  void on_pipe_redirect(server_pipe_link* pipe,
                        const url_parts& target,
                        const std::vector<std::string>& items);
  void on_pipe_stream_end();
  void on_create_file_complete(int32_t type, int32_t value);
  void on_data_written(std::vector<block_check_result>* results);
  void on_file_closed();
  void on_file_full();
  void on_correction_value(int32_t value);
  void reset_download();
  int add_server_resources(std::vector<server_resource*>& list);
  void list_sources(std::vector<p2sp_source_record*>* list);
  void set_dispatch_mode(uint32_t value);
  void discard_listed_sources();
  server_pipe_link* held_pipe(uintptr_t value);
  void delete_own_files();

  static std::atomic<long> s_live;

  CP2spTask* task_;
  task_status* status_;
  task_parameters* params_;
  url_parts origin_url_;
  url_parts referrer_url_;
  int32_t peer_enabled = 0;
  data_input_for_p2p* data_input = nullptr;  // one reference
  std::vector<std::string> discard_urls;
  priority_ranges* priority_ = nullptr;  // one reference
  speed_limit_adapter* main_speed_limit = nullptr;
  speed_limit_adapter* server_speed_limit = nullptr;
  server_pipe_manager* pipe_manager_ = nullptr;
  data_file_manager* file_manager_ = nullptr;  // one reference
  dispatcher_bridge* dispatcher_ = nullptr;
  server_res_store* store_ = nullptr;
  server_resource* origin_ = nullptr;  // one reference
  correct_error_manager* corrector_ = nullptr;  // one reference
  server_pipe_link* waiting_pipe = nullptr;
  CP2sSubTask* sub_task_ = nullptr;  // one reference
  bool sub_task_attached_ = false;   // the pipe manager and the task know it
  // Stopped sub-tasks, kept until the pipes that name them are gone.
  std::vector<CP2sSubTask*> retired_sub_tasks_;
  std::unique_ptr<speed_calculator> speed_;
  int32_t end_code_ = -1;
  int32_t ctrl_state_ = INTERNAL_STATE_IDLE;
  bool finish_notified = false;
  int stall_count_ = 0;
  uint64_t last_received = 0;
  int32_t correction_value_ = 0;
  bool has_expected_id_ = false;
  uint8_t expected_id_[20] = {};
  bool torn_down_ = false;
  int depth_ = 0;              // messages of this controller being handled
  bool free_pending_ = false;  // released while a message was handled
  bool wind_down_posted_ = false;
  std::atomic<bool> running_{false};
};

}  // namespace p2sp
