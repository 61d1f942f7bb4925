/*
 * Runs a small message and timer loop on a thread of its own. start() launches run(), which fires
 * the start event, then serves due timers and queued messages until stop() raises stopping_, and
 * finally fires the stop event and discards what is left. lock_ guards the queue and the running
 * flags, whereas timers_ belongs to the frame thread alone. Callbacks to message and timer sinks
 * run with lock_ released, so they may post, purge or set timers.
 */
#include "host/test/fake_frame.h"

#include <algorithm>
#include <atomic>

namespace host {

namespace {

class fake_speed_limit : public platform::com_object_root<ISpeedLimit> {
 public:
  HRESULT SetLimit(uint32_t v) override {
    limit_ = v;
    return S_OK;
  }
  HRESULT GetLimit(uint32_t* v) override {
    *v = limit_;
    return S_OK;
  }
  HRESULT Request(uint32_t wanted, uint32_t* granted, uint32_t* wait) override {
    *granted = wanted;
    *wait = 0;
    return S_OK;
  }
  HRESULT Report(uint32_t) override { return S_OK; }
  HRESULT GetSpeed(uint32_t* v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT SetParent(ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOTIMPL; }

 private:
  std::atomic<uint32_t> limit_{0xFFFFFFFFu};
};

// What SendMessage waits on: pending until the message is marked handled (S_OK) or dropped
// (E_FAIL).
enum outcome { pending, handled, dropped };

}  // namespace

fake_frame::fake_frame() = default;

fake_frame::~fake_frame() {
  stop();
}

void fake_frame::start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_)
    return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

// Must be called from another thread, since the frame thread cannot join itself. running_ is
// cleared only after the join, so a start() in between returns without launching a second thread.
void fake_frame::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_)
      return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  running_ = false;
}

void fake_frame::run() {
  // Set before the start event so that its handlers may already call SetTimer, which checks it.
  frame_thread_ = std::this_thread::get_id();
  Fire(&IAsynFrameEvents::OnAsynFrameStart);
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    timer* due = nullptr;
    for (auto& t : timers_) {
      if (t.due <= now && (!due || t.due < due->due))
        due = &t;
      next = std::min(next, t.due);
    }
    if (due) {
      // At most one timer per round, then at most one message.
      platform::com_ptr<IAsynTimerEvents> sink = due->sink;
      // Copied out first: the erase below, or a SetTimer or KillTimer made in the callback, can
      // invalidate due.
      uintptr_t id = due->id;
      if (due->repeat) {
        // Counted from now, not from the old due time: a 100 ms timer due at 500 but served at 530
        // next comes at 630.
        due->due = now + std::chrono::milliseconds(due->period);
      } else {
        timers_.erase(timers_.begin() + (due - timers_.data()));
      }
      lock.unlock();
      sink->OnTimer(id);
      lock.lock();
    }
    if (!queue_.empty()) {
      message m = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      m.sink->OnMessage(m.id, m.first, m.second);
      lock.lock();
      if (m.outcome) {
        *m.outcome = handled;
        sent_.notify_all();
      }
      continue;
    }
    // After a timer ran, the loop rescans at once, because the callback may have changed timers_
    // and next is stale.
    if (!due)
      wake_.wait_until(lock, next);
  }
  lock.unlock();
  Fire(&IAsynFrameEvents::OnAsynFrameStop);
  timers_.clear();
  // PostMessage and SendMessage refuse to queue once stopping_ is set, so nothing can be added
  // behind this call, and senders still blocked are released.
  discard(nullptr);
}

void fake_frame::discard(IAsynMessageEvents* sink) {
  // Entries are taken out under the lock but reported after it is released, because
  // OnMessageDiscarded may call back into functions that take lock_.
  std::deque<message> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (!sink || it->sink.get() == sink) {
        gone.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& m : gone) {
    m.sink->OnMessageDiscarded(m.id, m.first, m.second);
    if (m.outcome) {
      std::lock_guard<std::mutex> guard(lock_);
      *m.outcome = dropped;
      sent_.notify_all();
    }
  }
}

HRESULT fake_frame::Advise(IAsynFrameEvents* sink) {
  return CEventsRaiser<IAsynFrameEvents>::Advise(sink);
}

HRESULT fake_frame::Unadvise(IAsynFrameEvents* sink) {
  return CEventsRaiser<IAsynFrameEvents>::Unadvise(sink);
}

HRESULT fake_frame::SetTimer(IAsynTimerEvents* sink,
                             uintptr_t id,
                             uint32_t ms,
                             BOOL repeat) {
  if (IsInAsynFrameThread() != S_OK)
    return E_ACCESSDENIED;
  // A sink and id pair can be set once at a time. A one-shot timer is erased before its callback,
  // which may therefore set the same id again; a repeating one has to be killed first.
  for (auto& t : timers_)
    if (t.sink.get() == sink && t.id == id)
      return E_UNEXPECTED;
  timers_.push_back(
      {platform::com_ptr<IAsynTimerEvents>(sink), id, ms, repeat != FALSE,
       std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
  return S_OK;
}

HRESULT fake_frame::KillTimer(IAsynTimerEvents* sink, uintptr_t id) {
  if (IsInAsynFrameThread() != S_OK)
    return E_ACCESSDENIED;
  auto n = std::erase_if(timers_, [&](const timer& t) {
    return t.sink.get() == sink && t.id == id;
  });
  return n ? S_OK : E_UNEXPECTED;
}

HRESULT fake_frame::KillTimers(IAsynTimerEvents* sink) {
  if (IsInAsynFrameThread() != S_OK)
    return E_ACCESSDENIED;
  std::erase_if(timers_, [&](const timer& t) { return t.sink.get() == sink; });
  return S_OK;
}

HRESULT fake_frame::AdviseMessage(IAsynMessageEvents* sink) {
  std::lock_guard<std::mutex> guard(lock_);
  if (std::find(message_sinks_.begin(), message_sinks_.end(), sink) !=
      message_sinks_.end())
    return E_UNEXPECTED;
  message_sinks_.push_back(sink);
  return S_OK;
}

HRESULT fake_frame::UnadviseMessage(IAsynMessageEvents* sink) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find(message_sinks_.begin(), message_sinks_.end(), sink);
    if (it == message_sinks_.end())
      return E_UNEXPECTED;
    message_sinks_.erase(it);
  }
  discard(sink);
  return S_OK;
}

HRESULT fake_frame::PostMessage(IAsynMessageEvents* sink,
                                uint32_t id,
                                uintptr_t first,
                                uintptr_t second) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_ || stopping_)
      return E_FAIL;
    queue_.push_back(
        {platform::com_ptr<IAsynMessageEvents>(sink), id, first, second});
  }
  wake_.notify_all();
  return S_OK;
}

HRESULT fake_frame::SendMessage(IAsynMessageEvents* sink,
                                uint32_t id,
                                uintptr_t first,
                                uintptr_t second) {
  // Queueing here would block the very thread that has to serve the queue. The direct call runs
  // ahead of messages already queued.
  if (IsInAsynFrameThread() == S_OK)
    return sink->OnMessage(id, first, second), S_OK;
  int result = pending;
  std::unique_lock<std::mutex> lock(lock_);
  if (!running_ || stopping_)
    return E_FAIL;
  // The queue entry points at result on this stack, which holds because the function does not
  // return until run() or discard() has written it under lock_.
  queue_.push_back({platform::com_ptr<IAsynMessageEvents>(sink), id, first,
                    second, &result});
  wake_.notify_all();
  sent_.wait(lock, [&] { return result != pending; });
  return result == handled ? S_OK : E_FAIL;
}

HRESULT fake_frame::IsInAsynFrameThread() {
  return std::this_thread::get_id() == frame_thread_ ? S_OK : S_FALSE;
}

HRESULT fake_frame::CreateSpeedLimit(ISpeedLimit** out) {
  auto limit = platform::make_com_object<fake_speed_limit>();
  *out = limit.detach();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT fake_frame::PurgeMessages(IAsynMessageEvents* sink) {
  // A null sink purges the whole queue.
  discard(sink);
  return S_OK;
}

}  // namespace host
