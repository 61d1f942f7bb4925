// CP2sSubTask: the sub-task of one download task. The task controller makes
// it when a server source is added to the task (AddSourceUrl) or when the
// task runs pinned to a server other than the origin (task type 10). The
// pipes of every source that is not the origin are owned by the sub-task:
// they send it their frame messages instead of the controller.
//
// What it does with them:
//   2, 5  the source's size is checked against the task's: equal, the pipe
//         is accepted (the source downloads; a source without range
//         support on a single connection fetches the whole file); else the
//         pipe goes back to the dispatcher with a failure counted
//   4     a redirect of a source's only connection moves the source and
//         opens a new pipe; a redirect of one of several connections gives
//         the pipe back with a failure. The task goes on either way.
//   6     the pipe gives up: back to the dispatcher with a failure
//   17    the pipe's byte count goes to the controller
//   18    the pipes' speed limit (set through SetSpeedLimit with which 1)
//   19    the task's data output
// Any other message, and a message about a pipe that the task's pipe
// manager no longer holds, is dropped.
//
// The file size starts as the one the controller gives (0 while the task
// does not know it); the controller hands on the size once the task learns
// it, so a source added before the origin answered can still be accepted.
//
// The dispatcher bridge is the task's current one (set_bridge): the bridge
// lives for one run, the sub-task may outlive it.
//
// Lifetime: counted (the controller holds one reference; GetSubTask hands
// out more). The controller stops it (its sink leaves the frame, so its
// pipes' later messages reach nobody) and keeps its reference until the
// pipes that name it as their owner are gone.
//
// Thread-safety: the frame thread, except AddRef/Release (interlocked) and
// Advise/Unadvise (the raiser's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/UnknownBase.h"
#include "common/values/url.h"
#include "interfaces/peerfetch.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/server_pipe_manager.h"
#include "platform/com/com.h"

namespace p2sp {

class dispatcher_bridge;
class p2sp_task_info;
class resource_info_set;
class resource_setting;
class server_pipe_link;
class server_res_store;
class speed_limit_adapter;

class CP2sSubTask : public asyn_message_handler,
                    public CEventsRaiser<IP2sSubTaskEvents>,
                    public IP2sSubTask,
                    public sub_task_pipes,
                    public CUnknownMultiThread {
 public:
  // Frame messages of the pipes that the sub-task answers itself.
  static constexpr uint32_t kByteCountMessage = 17;
  static constexpr uint32_t kSpeedLimitMessage = 18;
  static constexpr uint32_t kDataOutputMessage = 19;

  // The source set and the setting are taken as the controller's other
  // parts take them; the sub-task reads neither.
  CP2sSubTask(uint64_t file_size,
              uint64_t start_position,
              resource_info_set* sources,
              resource_setting* settings,
              dispatcher_bridge* bridge,
              IDataOutput* output,
              server_pipe_manager* pipe_manager,
              server_res_store* store,
              p2sp_task_info* task_info);

  // IUnknown.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // ISubTask / IP2sSubTask.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Reserved5(uintptr_t) override { return E_ACCESSDENIED; }
  HRESULT Reserved6(uintptr_t, uintptr_t) override { return E_ACCESSDENIED; }
  HRESULT Reserved7(uintptr_t, uintptr_t) override { return E_ACCESSDENIED; }
  HRESULT Reserved8() override { return E_ACCESSDENIED; }
  HRESULT GetSpeed(int32_t* speed, int32_t* second) override;
  HRESULT Reserved10(uintptr_t, uintptr_t) override { return E_ACCESSDENIED; }
  HRESULT Reserved11(uintptr_t, uintptr_t) override { return E_ACCESSDENIED; }
  HRESULT SetSpeedLimit(int32_t which, ISpeedLimit* limit) override;
  HRESULT Reserved13(uintptr_t) override { return E_ACCESSDENIED; }
  HRESULT Advise(IP2sSubTaskEvents* sink) override;
  HRESULT Unadvise(IP2sSubTaskEvents* sink) override;

  // sub_task_pipes: the pipe manager took or let go of a pipe of one of the
  // sub-task's sources.
  void take_pipe(server_pipe_link* pipe) override;
  void drop_pipe(server_pipe_link* pipe) override;
  void raise_pipe_added(server_pipe_link* pipe);
  void raise_pipe_removed(server_pipe_link* pipe);

  // asyn_message_handler.
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override;
  void on_discard(uint32_t id, uintptr_t first, uintptr_t second) override;

  // The controller's side (frame thread).
  void set_bridge(dispatcher_bridge* bridge) { bridge_ = bridge; }
  void set_file_size(uint64_t size) { file_size_ = size; }
  uint64_t file_size() const { return file_size_; }
  uint64_t start_position() const { return start_position_; }
  bool running() const { return running_ != 0; }
  speed_limit_adapter* speed_adapter() const { return speed_adapter_.get(); }

 protected:
  ~CP2sSubTask() override;

 private:
  server_pipe_link* held_pipe(uintptr_t identity) const;
  void give_back(server_pipe_link* pipe, bool failed);
  void check_pipe_size(server_pipe_link* pipe);
  void accept_pipe(server_pipe_link* pipe);
  void on_pipe_redirect(server_pipe_link* pipe,
                        const url_parts& target,
                        const std::vector<std::string>& items);
  void release_message_parameter(uint32_t id, uintptr_t first);

  int32_t running_ = 0;
  server_res_store* store_;
  server_pipe_manager* pipe_manager_;
  uint64_t start_position_;
  uint64_t file_size_;
  dispatcher_bridge* bridge_;
  platform::com_ptr<IDataOutput> output_;
  std::unique_ptr<speed_limit_adapter> speed_adapter_;
  p2sp_task_info* task_info_;
};

}  // namespace p2sp
