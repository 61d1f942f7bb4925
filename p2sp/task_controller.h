// task_controller: a download task's controller as the task object
// (CP2spTask) meets it. The controller runs the download on the frame
// thread; the task object turns its callers' requests into frame messages
// to the controller's sink, or into calls made on the frame thread.
//
// Messages posted or sent to message_sink() (values first, second):
//   1     sent: refresh the source snapshot; first is a
//         std::vector<p2sp_source_record*>* whose records the controller
//         deletes and refills, one per source while the run has not ended
//   24    sent: the requested dispatch mode (first)
//   101   posted: start a run
//   102   posted: stop the run
//   107   posted: restart after an ended run
//   1001  posted: add a server source; first is an add_source_request* the
//         controller deletes
//   1002  posted: remove the added sources tagged 1
//
// The controller is made per task through the factory that the module sets
// (set_task_controller_factory); until one is set, tasks have none and
// answer as the task object's notes say for "no controller".
//
// Thread-safety: message_sink, is_idle and the store_* readers may be called
// from any thread (they read under the controller's own locks); every other
// operation runs on the frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"

namespace p2sp {

class CP2spTask;
class task_parameters;
class task_status;

struct add_source_request {
  std::string url;
  int32_t tag = 0;
};

enum task_message : uint32_t {
  task_msg_refresh_sources = 1,
  task_msg_dispatch_mode = 24,
  task_msg_start = 101,
  task_msg_stop = 102,
  task_msg_restart = 107,
  task_msg_add_source = 1001,
  task_msg_remove_added_sources = 1002,
};

class task_controller {
 public:
  virtual ~task_controller() = default;

  // Called once, from any thread, as the task goes: the controller ends its
  // run without waiting for it and must not touch the task, its status
  // record or its parameters after this returns; it then frees itself.
  virtual void release() = 0;

  // The sink of the messages above (no reference for the caller); null when
  // the controller has none.
  virtual IAsynMessageEvents* message_sink() = 0;
  // The controller is idle (not running a download).
  virtual bool is_idle() = 0;

  // Frame thread.
  virtual int32_t get_speed() = 0;
  virtual void set_speed_limit(int32_t server, ISpeedLimit* limit) = 0;
  virtual void set_peer_enabled(int32_t which, int32_t value) = 0;
  virtual void set_sources_send_referer(int32_t which, int32_t value) = 0;
  // 0 on success or when the run has ended, 1 for an empty or unparsable URL.
  virtual int32_t add_server_source(const std::string& url, int32_t tag) = 0;
  virtual void remove_added_sources() = 0;
  virtual int32_t get_origin_state() = 0;
  virtual void add_discard_url(const std::string& url) = 0;
  virtual HRESULT get_data_input(IDataInput** input) = 0;
  virtual HRESULT get_data_output(IDataOutput** output) = 0;
  // A null out pointer and S_OK while there is no sub-task.
  virtual HRESULT get_sub_task(IP2sSubTask** sub_task) = 0;
  virtual HRESULT get_origin_resource(IResource** resource) = 0;
  // The origin's fields, when a server source store exists (false: none).
  virtual bool set_origin_cookie(const std::string& text) = 0;
  virtual bool set_origin_if_modified_since(const std::string& text) = 0;
  virtual bool get_last_modified(std::string* text) = 0;
  virtual void get_origin_totals(p2sp_origin_totals_record* totals) = 0;
  // The data file's saved state: block hashes (status 0 or 100, entries of
  // (index, 20 bytes)), the forced and the suggested final names.
  virtual void set_block_hashes(
      int32_t status,
      const std::vector<std::pair<uint32_t, std::string>>& hashes) = 0;
  virtual void set_target_name(const std::u16string& name) = 0;
  virtual std::u16string get_target_name() = 0;
  virtual void set_suggested_name(const std::u16string& name) = 0;
  virtual std::u16string get_suggested_name() = 0;

  // Any thread: the number of sources the server source store holds (0
  // without a store).
  virtual int32_t store_count() = 0;
};

// Makes the controller of a new task (the task, its status record and its
// parameters live as long as the controller).
using task_controller_factory = task_controller* (*)(CP2spTask* task,
                                                     task_status* status,
                                                     task_parameters* params);
// The module's factory; null until the controller is joined.
void set_task_controller_factory(task_controller_factory factory);
task_controller_factory get_task_controller_factory();

}  // namespace p2sp
