/*
 * Looks after the pipes of a task's extra sources by answering the messages they post. A message
 * names its pipe by address; on_message looks that up among the pipes the task still holds, and
 * then accepts the pipe, gives it back through the pipe manager, or passes its data on. Some
 * messages carry a heap record, which is freed exactly once, after handling or on discard. The
 * size and the bridge can change between messages, so each handler uses the current values.
 */
#include "p2sp/CP2sSubTask.h"

#include "common/values/range_queue.h"
#include "p2sp/dispatcher_bridge.h"
#include "p2sp/p2sp_data_pipe.h"
#include "p2sp/p2sp_task_info.h"
#include "p2sp/server_data_pipe.h"
#include "p2sp/server_pipe_link.h"
#include "p2sp/server_res_store.h"
#include "p2sp/server_resource.h"
#include "p2sp/speed_limit_adapter.h"

namespace p2sp {

// The store, pipe manager, bridge and task info are kept as plain pointers without a reference, so
// they must stay valid for as long as messages or calls can arrive; the output is held by a
// counted pointer.
CP2sSubTask::CP2sSubTask(uint64_t file_size,
                         uint64_t start_position,
                         resource_info_set*,
                         resource_setting*,
                         dispatcher_bridge* bridge,
                         IDataOutput* output,
                         server_pipe_manager* pipe_manager,
                         server_res_store* store,
                         p2sp_task_info* task_info)
    : CUnknownMultiThread("CP2sSubTask"),
      store_(store),
      pipe_manager_(pipe_manager),
      start_position_(start_position),
      file_size_(file_size),
      bridge_(bridge),
      output_(output),
      task_info_(task_info) {}

CP2sSubTask::~CP2sSubTask() {
  // Messages still queued free their records in on_discard.
  unregister();
}

// One base pointer is returned for all three interfaces, which keeps the object's identity the
// same whichever of them is asked for.
HRESULT CP2sSubTask::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid != IP2sSubTask::iid && riid != ISubTask::iid &&
      riid != IID_IUnknown)
    return E_NOINTERFACE;
  *object = static_cast<IP2sSubTask*>(this);
  AddRef();
  return S_OK;
}

// Sets a flag and opens no pipes; message handling does not look at the flag.
HRESULT CP2sSubTask::Start() {
  if (running_)
    return E_UNEXPECTED;
  running_ = 1;
  return S_OK;
}

// The extra sources are discarded while the sub-task is still registered; unregistering comes last
// and ends delivery. A second Stop without a Start in between returns E_UNEXPECTED.
HRESULT CP2sSubTask::Stop() {
  if (!running_)
    return E_UNEXPECTED;
  if (store_)
    store_->discard_all_but_origin();
  running_ = 0;
  speed_adapter_.reset();
  unregister();
  return S_OK;
}

// Reports zero for both values, and either pointer may be null.
HRESULT CP2sSubTask::GetSpeed(int32_t* speed, int32_t* second) {
  if (speed)
    *speed = 0;
  if (second)
    *second = 0;
  return S_OK;
}

// Any number other than 1 is ignored, yet still reported as success.
HRESULT CP2sSubTask::SetSpeedLimit(int32_t which, ISpeedLimit* limit) {
  if (which != 1)
    return S_OK;
  // The old adapter is destroyed before the new one is built; a plain assignment would have the
  // two exist side by side for a moment.
  speed_adapter_.reset();
  speed_adapter_ = std::make_unique<speed_limit_adapter>(limit);
  return S_OK;
}

HRESULT CP2sSubTask::Advise(IP2sSubTaskEvents* sink) {
  return CEventsRaiser<IP2sSubTaskEvents>::Advise(sink);
}

HRESULT CP2sSubTask::Unadvise(IP2sSubTaskEvents* sink) {
  return CEventsRaiser<IP2sSubTaskEvents>::Unadvise(sink);
}

void CP2sSubTask::take_pipe(server_pipe_link* pipe) {
  raise_pipe_added(pipe);
}

void CP2sSubTask::drop_pipe(server_pipe_link* pipe) {
  raise_pipe_removed(pipe);
}

// The sinks are handed the pipe's public face, not the link object; a null pipe raises nothing.
void CP2sSubTask::raise_pipe_added(server_pipe_link* pipe) {
  if (pipe)
    Fire(&IP2sSubTaskEvents::OnPipeAdded, pipe->server_data_pipe_face());
}

void CP2sSubTask::raise_pipe_removed(server_pipe_link* pipe) {
  if (pipe)
    Fire(&IP2sSubTaskEvents::OnPipeRemoved, pipe->server_data_pipe_face());
}

// --- messages -----------------------------------------------------------------

server_pipe_link* CP2sSubTask::held_pipe(uintptr_t identity) const {
  // The pipe may have gone since the message was posted, so its address is used only as a key to
  // search for and not followed here; a stale one gives null.
  return pipe_manager_ ? pipe_manager_->find_by_identity(identity) : nullptr;
}

// The reference taken here keeps the members valid until the parameter has been released at the
// end.
void CP2sSubTask::on_message(uint32_t id, uintptr_t first, uintptr_t second) {
  // A pipe's call may lead to the controller letting the sub-task go.
  AddRef();
  switch (id) {
    case kPipeSizeMessage:
      if (auto* r = reinterpret_cast<pipe_size_record*>(first))
        check_pipe_size(held_pipe(reinterpret_cast<uintptr_t>(r->pipe)));
      break;
    case kPipeRedirectMessage:
      if (auto* r = reinterpret_cast<pipe_redirect_record*>(first))
        on_pipe_redirect(held_pipe(reinterpret_cast<uintptr_t>(r->pipe)),
                         r->url, r->items);
      break;
    case kPipeOutOfFileMessage:
      // Here the first parameter is the pipe's identity itself, not a record, so there is nothing
      // to free afterwards.
      check_pipe_size(held_pipe(first));
      break;
    case kPipeFailedMessage:
      if (server_pipe_link* pipe = held_pipe(first))
        give_back(pipe, true);
      break;
    case kByteCountMessage:
      if (server_pipe_link* pipe = held_pipe(first)) {
        if (task_info_)
          task_info_->on_bytes_received(pipe, static_cast<uint32_t>(second));
      }
      break;
    case kSpeedLimitMessage: {
      // The first parameter is the address of the sender's own pointer. QueryInterface fills it
      // with a counted reference that the sender must release; without a limit it is left as it
      // was, so the sender should set it to null beforehand.
      auto** out = reinterpret_cast<ISpeedLimit**>(first);
      if (out && speed_adapter_ && speed_adapter_->limit())
        speed_adapter_->limit()->QueryInterface(
            ISpeedLimit::iid, reinterpret_cast<void**>(out));
      break;
    }
    case kDataOutputMessage: {
      auto** out = reinterpret_cast<IDataOutput**>(first);
      if (out && output_)
        output_->QueryInterface(IDataOutput::iid,
                                reinterpret_cast<void**>(out));
      break;
    }
    default:
      break;
  }
  // Freed only now because on_pipe_redirect works on references into the record. This also covers
  // messages whose pipe was no longer found.
  release_message_parameter(id, first);
  // May destroy the object, so no member can be touched after it.
  Release();
}

// Runs for a message that is dropped instead of delivered; without it the record would leak.
void CP2sSubTask::on_discard(uint32_t id, uintptr_t first, uintptr_t) {
  release_message_parameter(id, first);
}

void CP2sSubTask::release_message_parameter(uint32_t id, uintptr_t first) {
  // Only these two messages own a heap record. For the others the value is a pipe's identity or a
  // sender's address, and deleting it would corrupt memory.
  if (id == kPipeSizeMessage)
    delete reinterpret_cast<pipe_size_record*>(first);
  else if (id == kPipeRedirectMessage)
    delete reinterpret_cast<pipe_redirect_record*>(first);
}

// --- pipes ------------------------------------------------------------------------

void CP2sSubTask::give_back(server_pipe_link* pipe, bool failed) {
  if (pipe_manager_)
    pipe_manager_->withdraw_pipe(
        pipe, bridge_ ? bridge_->channel() : nullptr, failed);
}

void CP2sSubTask::check_pipe_size(server_pipe_link* pipe) {
  if (!pipe)
    return;
  server_resource* source = pipe->server_resource_ptr();
  // With a task size of 4096, a source reporting 4096 is accepted and one reporting 4095 goes back
  // as failed. While the task size is 0, a source with a known size is turned away.
  if (source && source->file_size() == file_size_)
    accept_pipe(pipe);
  else
    give_back(pipe, true);
}

// Relies on check_pipe_size having found a source; it does not test for null itself.
void CP2sSubTask::accept_pipe(server_pipe_link* pipe) {
  server_resource* source = pipe->server_resource_ptr();
  source->set_state(2);
  if (task_info_)
    task_info_->set_downloading();
  p2sp_data_pipe* part = pipe->pipe_part();
  // A source that can serve ranges keeps the ranges it was assigned and merely goes on reading.
  if (source->range_supported) {
    if (part)
      part->resume_read();
    return;
  }
  if (!part || part->get_assigned_ranges().empty())
    return;
  // The count includes this pipe, so 1 means it is alone. With more, each connection would have to
  // fetch the same whole file.
  if (source->get_cur_connections() != 1) {
    give_back(pipe, true);
    return;
  }
  // The source serves no ranges: its one connection fetches the whole file.
  const uint64_t length = file_size_ > start_position_
                              ? file_size_ - start_position_
                              : byte_range::open_length;
  // With size 1000 and start 200 the range is 200 with length 800. If the size is unknown (0) or
  // not past the start, the length is left open and the pipe reads until the source ends.
  part->change_ranges({byte_range(start_position_, length)});
}

void CP2sSubTask::on_pipe_redirect(server_pipe_link* pipe,
                                   const url_parts& target,
                                   const std::vector<std::string>& items) {
  if (!pipe)
    return;
  // Fetched before the pipe is given back, because the pipe must not be used after that while the
  // source is still needed.
  server_resource* source = pipe->server_resource_ptr();
  // Moving the source would also affect its other connections, so a redirect is followed only when
  // this pipe is the sole one.
  if (!source || source->get_cur_connections() != 1) {
    give_back(pipe, true);
    return;
  }
  // No failure is counted, as a redirect followed this way is normal. The order matters: the old
  // pipe goes first, then the source takes its new address, and only then is a pipe opened, so
  // that it connects to the new place.
  give_back(pipe, false);
  source->set_redirect(target, items);
  if (pipe_manager_)
    pipe_manager_->reopen_pipe(source, bridge_ ? bridge_->channel() : nullptr);
}

}  // namespace p2sp
