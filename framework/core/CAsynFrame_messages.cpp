// The frame's timers and frame messages.
#include <vector>

#include "framework/core/CAsynFrame.h"
#include "platform/sync/event.h"

namespace framework {

namespace {
// Upper bound for both one-shot and repeating timers, itself included: 86399999 is accepted and
// 86400000 gets E_INVALIDARG.
constexpr uint32_t kMaxTimerMs = 86399999;
}  // namespace

CAsynFrameTimer::CAsynFrameTimer(singleton_instance* s,
                                 IAsynTimerEvents* sink,
                                 uintptr_t timer_id,
                                 bool repeat)
    : with_singleton(s), sink_(sink), timer_id_(timer_id), repeat_(repeat) {
  // The reference also keeps the pointer in the timer table's key valid for as long as the entry
  // exists.
  sink_->AddRef();
}

CAsynFrameTimer::~CAsynFrameTimer() {
  sink_->Release();
}

void CAsynFrameTimer::on_timer(uintptr_t) {
  // Only locals after KillTimer: it deletes this object.
  IAsynTimerEvents* sink = sink_;
  uintptr_t id = timer_id_;
  // KillTimer drops the timer's own reference, here for a one-shot or inside OnTimer for a
  // repeating timer, so this one keeps the sink alive until OnTimer has returned.
  sink->AddRef();
  if (!repeat_)
    singleton()->frame->KillTimer(sink, id);
  sink->OnTimer(id);
  sink->Release();
}

HRESULT CAsynFrame::SetTimer(IAsynTimerEvents* sink,
                             uintptr_t timer_id,
                             uint32_t milliseconds,
                             BOOL repeat) {
  if (!on_frame_thread())
    return E_ACCESSDENIED;
  // Zero milliseconds is valid for a one-shot only; a repeating timer would be due again at once,
  // for ever.
  if ((repeat && milliseconds == 0) || milliseconds > kMaxTimerMs || !sink)
    return E_INVALIDARG;
  auto key = std::make_pair(sink, timer_id);
  // A pair already in use is refused, not rearmed: the caller must kill the old timer before it
  // can change the period.
  if (timers_.count(key))
    return E_UNEXPECTED;
  auto* timer = new CAsynFrameTimer(&registry_, sink, timer_id, repeat != 0);
  timers_[key] = timer;
  // The timer object is the handler and has to stay alive until kill_timer or kill_timers has been
  // called for it.
  registry_.io_manager->set_timer(timer, milliseconds, timer_id, repeat != 0);
  return S_OK;
}

HRESULT CAsynFrame::KillTimer(IAsynTimerEvents* sink, uintptr_t timer_id) {
  if (!on_frame_thread())
    return E_ACCESSDENIED;
  auto it = timers_.find(std::make_pair(sink, timer_id));
  if (it == timers_.end())
    return E_UNEXPECTED;
  CAsynFrameTimer* timer = it->second;
  // The entry goes first, because deleting the timer releases the sink, and that may run code that
  // comes back to this table.
  timers_.erase(it);
  registry_.io_manager->kill_timer(timer, timer_id);
  delete timer;
  return S_OK;
}

HRESULT CAsynFrame::KillTimers(IAsynTimerEvents* sink) {
  if (!on_frame_thread())
    return E_ACCESSDENIED;
  // Pairs sort by sink and then by id, so the bounds (sink, 0) and (sink, largest id) enclose
  // exactly this sink's timers. With c holding ids 7 and 8 and b holding 7, killing c's timers
  // leaves b's in place.
  auto first = timers_.lower_bound(std::make_pair(sink, uintptr_t{0}));
  auto last = timers_.upper_bound(std::make_pair(sink, ~uintptr_t{0}));
  std::vector<CAsynFrameTimer*> gone;
  for (auto it = first; it != last; ++it)
    gone.push_back(it->second);
  timers_.erase(first, last);
  // The vector lets the table be finished with before the first delete. A sink without timers
  // gives an empty vector and S_OK.
  for (CAsynFrameTimer* timer : gone) {
    registry_.io_manager->kill_timers(timer);
    delete timer;
  }
  return S_OK;
}

CAsynFrameMessage::CAsynFrameMessage(singleton_instance* s,
                                     asyn_io_handler_base* handler,
                                     IAsynMessageEvents* sink_ptr,
                                     uint32_t message_id,
                                     uintptr_t first_param,
                                     uintptr_t second_param,
                                     platform::event* done_event,
                                     platform::event* success_event)
    : asyn_io_operation(s, handler, 0),
      sink(sink_ptr),
      message(message_id),
      first(first_param),
      second(second_param),
      done(done_event),
      success(success_event) {
  // on_complete and on_abandon test this kind before they cast the operation to CAsynFrameMessage.
  set_kind(asyn_io_kind_frame_message);
  sink->AddRef();
}

CAsynFrameMessage::~CAsynFrameMessage() {
  if (done)
    done->set();  // without success: the sender answers E_FAIL
  if (sink)
    sink->Release();
}

size_t CAsynFrame::pending_message_count(IAsynMessageEvents* sink) {
  mutex_scoped_lock g(lock_);
  return pending_.count(sink);
}

HRESULT CAsynFrame::AdviseMessage(IAsynMessageEvents* sink) {
  if (!sink)
    return E_INVALIDARG;
  mutex_scoped_lock g(lock_);
  // A second advise takes no second reference, so one UnadviseMessage always undoes the
  // registration.
  if (!message_sinks_.insert(sink).second)
    return E_UNEXPECTED;
  sink->AddRef();
  return S_OK;
}

HRESULT CAsynFrame::UnadviseMessage(IAsynMessageEvents* sink) {
  mutex_scoped_lock g(lock_);
  if (!message_sinks_.erase(sink))
    return E_UNEXPECTED;
  // Out of the set first: a sink that advises again from its discard
  // callback stays advised.
  discard_pending(sink);
  // This is the reference of the registration just removed. It goes after the discard callbacks,
  // which still run on the sink; advising again from a callback takes a reference of its own.
  sink->Release();
  return S_OK;
}

HRESULT CAsynFrame::PurgeMessages(IAsynMessageEvents* sink) {
  mutex_scoped_lock g(lock_);
  if (!message_sinks_.count(sink))
    return E_UNEXPECTED;
  discard_pending(sink);
  return S_OK;
}

// Clearing a record's sink marks it as discarded, which on_complete and on_abandon check. Both
// need the frame lock before they release a record, so the frame thread can't free one while this
// loop uses it.
void CAsynFrame::discard_pending(IAsynMessageEvents* sink) {
  // Called under the frame lock. The sink's messages leave the table before
  // the callbacks run, so messages it posts from them are kept.
  std::vector<CAsynFrameMessage*> msgs;
  auto range = pending_.equal_range(sink);
  for (auto it = range.first; it != range.second; ++it)
    msgs.push_back(it->second);
  pending_.erase(range.first, range.second);
  for (CAsynFrameMessage* msg : msgs) {
    sink->OnMessageDiscarded(msg->message, msg->first, msg->second);
    IAsynMessageEvents* s = msg->sink;
    msg->sink = nullptr;
    s->Release();
    // The record stays queued and is released when it reaches the frame
    // thread; the sender is released now.
    platform::event* done = msg->done;
    // The events live on the sender's stack and may be gone as soon as done is set, so the record
    // must forget them first; otherwise its destructor would signal a dead event.
    msg->done = nullptr;
    msg->success = nullptr;
    if (done)
      done->set();
  }
}

HRESULT CAsynFrame::post_message(IAsynMessageEvents* sink,
                                 uint32_t message,
                                 uintptr_t first,
                                 uintptr_t second,
                                 platform::event* done,
                                 platform::event* success) {
  {
    mutex_scoped_lock g(lock_);
    if (!message_sinks_.count(sink))
      return E_UNEXPECTED;
  }
  auto* msg = new CAsynFrameMessage(&registry_, this, sink, message, first,
                                    second, done, success);
  add_operation(msg);
  {
    // The record is listed before it is queued, since the frame thread may take it at once and
    // on_complete delivers only what it finds in the table.
    mutex_scoped_lock g(lock_);
    pending_.emplace(sink, msg);
  }
  {
    manager_use m(this);
    if (m && m->post_completion(msg))
      return S_OK;
  }
  // The frame has stopped: the message can never be delivered.
  unlist_message(msg);
  release_operation(msg);  // a sender's done event is set, without success
  return E_FAIL;
}

bool CAsynFrame::unlist_message(CAsynFrameMessage* msg) {
  mutex_scoped_lock g(lock_);
  // The sink is the key, so this must run before the record's sink is cleared. False means that a
  // discard took the message out earlier.
  auto range = pending_.equal_range(msg->sink);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == msg) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

HRESULT CAsynFrame::PostMessage(IAsynMessageEvents* sink,
                                uint32_t message,
                                uintptr_t first,
                                uintptr_t second) {
  return post_message(sink, message, first, second, nullptr, nullptr);
}

HRESULT CAsynFrame::SendMessage(IAsynMessageEvents* sink,
                                uint32_t message,
                                uintptr_t first,
                                uintptr_t second) {
  {
    mutex_scoped_lock g(lock_);
    if (!message_sinks_.count(sink))
      return E_UNEXPECTED;
  }
  // Waiting here would block the very thread that has to deliver. The inline call therefore
  // overtakes messages already queued for the sink.
  if (on_frame_thread()) {
    sink->OnMessage(message, first, second);
    return S_OK;
  }
  platform::event done(platform::event::manual_reset);
  platform::event success(platform::event::manual_reset);
  HRESULT hr = post_message(sink, message, first, second, &done, &success);
  if (FAILED(hr))
    return hr;
  // The events are manual-reset, so a set that comes before this wait isn't lost.
  done.wait();
  // success is set before done, so one look without waiting decides the answer.
  return success.try_wait() ? S_OK : E_FAIL;
}

void CAsynFrame::on_complete(asyn_io_operation* operation) {
  if (operation->kind() != asyn_io_kind_frame_message)
    return;
  auto* msg = static_cast<CAsynFrameMessage*>(operation);
  IAsynMessageEvents* sink = nullptr;
  platform::event* done = nullptr;
  platform::event* success = nullptr;
  uint32_t message = msg->message;
  uintptr_t first = msg->first, second = msg->second;
  bool deliver = false;
  {
    mutex_scoped_lock g(lock_);
    if (msg->sink) {
      done = msg->done;
      success = msg->success;
      // Taken from the record so that its destructor doesn't wake the sender before OnMessage has
      // run.
      msg->done = msg->success = nullptr;
      sink = msg->sink;
      sink->AddRef();
      // The second test catches a sink unadvised between post_message's check and its listing:
      // that message was in the table, but must not be delivered.
      deliver = unlist_message(msg) && message_sinks_.count(sink);
    }
  }
  // The record is finished with before OnMessage, which runs without the frame lock, so the sink
  // may post, purge or unadvise from it.
  release_operation(msg);
  if (!sink)
    return;  // discarded earlier
  if (deliver) {
    sink->OnMessage(message, first, second);
    if (success)
      success->set();
  }
  // The reference goes before the sender wakes, so the sender can count on this thread no longer
  // holding its sink. Neither event may be touched after done is set.
  if (done) {
    sink->Release();
    sink = nullptr;
    done->set();
  }
  if (sink)
    sink->Release();
}

void CAsynFrame::on_abandon(asyn_io_operation* operation) {
  if (operation->kind() != asyn_io_kind_frame_message)
    return;
  // The frame stopped while the message was queued: it is discarded without
  // delivery; its destruction releases a waiting sender with a failure.
  auto* msg = static_cast<CAsynFrameMessage*>(operation);
  {
    mutex_scoped_lock g(lock_);
    // A null sink means that the message was discarded earlier and has already left the table.
    if (msg->sink)
      unlist_message(msg);
  }
  release_operation(msg);
}

}  // namespace framework
