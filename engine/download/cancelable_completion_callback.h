// Completion callbacks that cross threads by reference count, and the
// cancellable kind whose owner can disown a result already on its way.
//
// A worker that posts a callback's result to another thread holds a
// reference until the posted result has run or been dropped, so the callback
// outlives every post of it whatever its creator does meanwhile.
//
//   auto* cb = new CancelableCompletionCallback<job>(this, &job::on_done);
//   platform::com_ptr<shared_completion_callback> ref(cb);
//   worker.start(ref.get(), ...);     // the worker keeps its own reference
//   ... cb->Cancel();                 // a queued result now calls nobody
//
// Thread-safety: AddRef and Release may be called from any thread. Run and
// Cancel belong to the thread the results are posted to (the owner's), so
// the cancelled flag needs no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/task.h"

namespace engine {

class shared_completion_callback : public platform::completion_callback {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

// Calls `target->*method(result)` unless cancelled. A new callback has no
// reference: the first com_ptr takes it.
template <class T>
class CancelableCompletionCallback : public shared_completion_callback {
 public:
  using method = void (T::*)(int);

  CancelableCompletionCallback(T* target, method m)
      : target_(target), method_(m) {}

  void Run(int result) override {
    if (!cancelled_)
      (target_->*method_)(result);
  }
  void Cancel() { cancelled_ = true; }
  bool is_cancelled() const { return cancelled_; }

  uint32_t AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
      delete this;
    return left;
  }

 private:
  ~CancelableCompletionCallback() override = default;

  T* target_;
  method method_;
  bool cancelled_ = false;
  std::atomic<uint32_t> refs_{0};
};

}  // namespace engine
