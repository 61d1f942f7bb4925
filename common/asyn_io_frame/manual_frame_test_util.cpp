/*
 * Runs timers and messages for tests from two stores: a timer list that belongs to the frame
 * thread and a message queue under lock_. Posts and sends from any thread fill the queue; the run
 * loop empties it and calls the sinks. Sinks are called with the lock released, so a handler may
 * post, set timers or unadvise from inside its call. A send from another thread blocks on sent_
 * until its message is handled or dropped, so the test's thread must keep running the loop
 * meanwhile.
 */
#include "common/asyn_io_frame/manual_frame_test_util.h"

#include <algorithm>

namespace frame_client {

namespace frame_test {

namespace {
// The longest period the framework's timers take.
constexpr uint32_t kMaxTimerMs = 86399999;
}  // namespace

manual_frame::manual_frame(platform::manual_clock& clock)
    : clock_(clock), frame_thread_(std::this_thread::get_id()) {}

// The order matters: closing_ goes up first so that no message can be queued after discard() has
// emptied the queue, where a waiting sender would never be woken. The sinks are swapped out and
// released without the lock, because a last Release may run a destructor that calls back into the
// frame.
manual_frame::~manual_frame() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  discard(nullptr);
  timers_.clear();
  std::vector<IAsynMessageEvents*> sinks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sinks.swap(message_sinks_);
  }
  for (IAsynMessageEvents* s : sinks)
    s->Release();
}

size_t manual_frame::run_until_idle() {
  size_t calls = 0;
  // The short-circuit gives messages priority: a timer is tried only when the queue is empty, and
  // after each timer the queue is looked at again.
  while (deliver_one_message() || fire_one_timer())
    ++calls;
  return calls;
}

size_t manual_frame::advance(uint64_t ms) {
  // The target is fixed before any handler runs. With a 4 ms repeating timer set at 0, advance(10)
  // fires it at 4 and 8, leaves the clock at 10 and answers 2.
  const uint64_t target = clock_.now_ms() + ms;
  size_t calls = run_until_idle();
  uint64_t due;
  while (earliest_due(&due) && due <= target) {
    if (due > clock_.now_ms())
      clock_.advance(due - clock_.now_ms());
    calls += run_until_idle();
  }
  // The difference is unsigned; the check keeps it from wrapping if a handler has already moved
  // the clock past the target.
  if (target > clock_.now_ms())
    clock_.advance(target - clock_.now_ms());
  return calls + run_until_idle();
}

bool manual_frame::earliest_due(uint64_t* due) const {
  if (timers_.empty())
    return false;
  *due = std::min_element(
             timers_.begin(), timers_.end(),
             [](const timer& a, const timer& b) { return a.due < b.due; })
             ->due;
  return true;
}

bool manual_frame::deliver_one_message() {
  message m;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (queue_.empty())
      return false;
    m = std::move(queue_.front());
    queue_.pop_front();
  }
  // `m` holds its own reference, so the sink outlives this call even if the handler unadvises it.
  m.sink->OnMessage(m.id, m.first, m.second);
  if (m.result) {
    // The result is written under the lock so that the sender cannot miss the wake-up between
    // testing it and going to sleep. It points into the sender's stack and must not be touched
    // once the lock is released.
    std::lock_guard<std::mutex> hold(lock_);
    *m.result = handled;
    sent_.notify_all();
  }
  return true;
}

bool manual_frame::fire_one_timer() {
  const uint64_t now = clock_.now_ms();
  auto first = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->due <= now && (first == timers_.end() || it->due < first->due ||
                           (it->due == first->due && it->order < first->order)))
      first = it;
  }
  if (first == timers_.end())
    return false;
  // Sink and id are copied because the handler may set or kill timers, which moves or erases the
  // entries of timers_.
  platform::com_ptr<IAsynTimerEvents> sink = first->sink;
  const uintptr_t id = first->id;
  // The list is updated before the call. A repeating timer can thus be killed from its own
  // handler, and a one-shot can be set again with the same id without meeting the duplicate check.
  // The new order number puts a repeating timer behind others due at the same time.
  if (first->repeat) {
    first->due = now + first->period;
    first->order = next_order_++;
  } else {
    timers_.erase(first);
  }
  sink->OnTimer(id);
  return true;
}

bool manual_frame::has_timer(IAsynTimerEvents* sink, uintptr_t id) const {
  return std::any_of(timers_.begin(), timers_.end(), [&](const timer& t) {
    return t.sink.get() == sink && t.id == id;
  });
}

IAsynTimerEvents* manual_frame::timer_sink(uintptr_t id) const {
  for (const timer& t : timers_)
    if (t.id == id)
      return t.sink.get();
  return nullptr;
}

size_t manual_frame::queued_message_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

HRESULT manual_frame::SetTimer(IAsynTimerEvents* sink,
                               uintptr_t id,
                               uint32_t ms,
                               BOOL repeat) {
  if (IsInAsynFrameThread() != S_OK)
    return E_ACCESSDENIED;
  // A repeating 0 ms timer would always be due and run_until_idle() would never end; a single 0 ms
  // timer is accepted.
  if (!sink || ms > kMaxTimerMs || (ms == 0 && repeat))
    return E_INVALIDARG;
  if (has_timer(sink, id))
    return E_UNEXPECTED;
  timers_.push_back({platform::com_ptr<IAsynTimerEvents>(sink), id, ms,
                     repeat != FALSE, clock_.now_ms() + ms, next_order_++});
  return S_OK;
}

HRESULT manual_frame::KillTimer(IAsynTimerEvents* sink, uintptr_t id) {
  if (IsInAsynFrameThread() != S_OK)
    return E_ACCESSDENIED;
  const size_t n = std::erase_if(timers_, [&](const timer& t) {
    return t.sink.get() == sink && t.id == id;
  });
  return n ? S_OK : E_UNEXPECTED;
}

HRESULT manual_frame::KillTimers(IAsynTimerEvents* sink) {
  if (IsInAsynFrameThread() != S_OK)
    return E_ACCESSDENIED;
  std::erase_if(timers_, [&](const timer& t) { return t.sink.get() == sink; });
  return S_OK;
}

HRESULT manual_frame::AdviseMessage(IAsynMessageEvents* sink) {
  if (!sink)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(lock_);
  if (std::find(message_sinks_.begin(), message_sinks_.end(), sink) !=
      message_sinks_.end())
    return E_UNEXPECTED;
  message_sinks_.push_back(sink);
  // The list holds plain pointers, so this reference is taken by hand; UnadviseMessage() or the
  // destructor gives it back.
  sink->AddRef();
  return S_OK;
}

HRESULT manual_frame::UnadviseMessage(IAsynMessageEvents* sink) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(message_sinks_.begin(), message_sinks_.end(), sink);
    if (it == message_sinks_.end())
      return E_UNEXPECTED;
    // Leaving the list first makes new posts fail, so discard() sees the last of this sink's
    // messages. The list's reference is released only after those callbacks.
    message_sinks_.erase(it);
  }
  discard(sink);
  sink->Release();
  return S_OK;
}

HRESULT manual_frame::PurgeMessages(IAsynMessageEvents* sink) {
  discard(sink);
  return S_OK;
}

void manual_frame::discard(IAsynMessageEvents* sink) {
  std::deque<message> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (!sink || it->sink.get() == sink) {
        gone.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (message& m : gone) {
    m.sink->OnMessageDiscarded(m.id, m.first, m.second);
    if (m.result) {
      std::lock_guard<std::mutex> hold(lock_);
      *m.result = dropped;
      sent_.notify_all();
    }
  }
}

HRESULT manual_frame::PostMessage(IAsynMessageEvents* sink,
                                  uint32_t message_id,
                                  uintptr_t first,
                                  uintptr_t second) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closing_ || std::find(message_sinks_.begin(), message_sinks_.end(),
                            sink) == message_sinks_.end())
    return E_UNEXPECTED;
  queue_.push_back({platform::com_ptr<IAsynMessageEvents>(sink), message_id,
                    first, second, nullptr});
  return S_OK;
}

HRESULT manual_frame::SendMessage(IAsynMessageEvents* sink,
                                  uint32_t message_id,
                                  uintptr_t first,
                                  uintptr_t second) {
  std::unique_lock<std::mutex> hold(lock_);
  if (closing_ || std::find(message_sinks_.begin(), message_sinks_.end(),
                            sink) == message_sinks_.end())
    return E_UNEXPECTED;
  // Waiting here would block the only thread that can deliver the message, so it runs inline,
  // ahead of anything already queued.
  if (IsInAsynFrameThread() == S_OK) {
    hold.unlock();
    sink->OnMessage(message_id, first, second);
    return S_OK;
  }
  outcome result = pending;
  queue_.push_back({platform::com_ptr<IAsynMessageEvents>(sink), message_id,
                    first, second, &result});
  // wait() gives up the lock while asleep, which lets the loop take the message. All senders share
  // sent_, so each wakes on any result and must test its own.
  sent_.wait(hold, [&] { return result != pending; });
  return result == handled ? S_OK : E_FAIL;
}

HRESULT manual_frame::IsInAsynFrameThread() {
  return std::this_thread::get_id() == frame_thread_ ? S_OK : S_FALSE;
}

}  // namespace frame_test

}  // namespace frame_client
