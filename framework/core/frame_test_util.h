// Test helpers: a running frame thread without the frame object, a way to
// run code on it, and a recording operation sink.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/CAsynIoOperation.h"
#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_manager.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"
#include "platform/sync/event.h"
#include "tests/kit/eventually.h"

namespace framework {

namespace frame_test {

constexpr uint32_t kWait = test_kit::kWaitMs;  // never reached

// Runs functions on the frame thread through posted records.
class runner : public asyn_io_handler {
 public:
  explicit runner(singleton_instance* s) : asyn_io_handler(s) {}
  ~runner() override { release_all_operations(); }
  void on_complete(asyn_io_operation* op) override {
    fn_();
    release_operation(op);
    done_.set();
  }
  void on_stop_request() override {}
  // Runs fn on the frame thread and waits for it to return.
  bool run(std::function<void()> fn) {
    fn_ = std::move(fn);
    done_.reset();
    singleton()->io_manager->post_completion(new_operation(0));
    return done_.wait(kWait);
  }

 private:
  std::function<void()> fn_;
  platform::event done_{platform::event::manual_reset};
};

// Runs functions on the frame thread of a whole frame object: a message sink
// that calls the std::function<void()> whose address is the message's first
// parameter. Register it with AdviseMessage, then call run_on_frame.
class message_runner : public platform::com_object_root<IAsynMessageEvents> {
 public:
  HRESULT OnMessage(uint32_t, uintptr_t first, uintptr_t) override {
    (*reinterpret_cast<std::function<void()>*>(first))();
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }
};

// Runs fn on `frame`'s thread through `runner` and waits for it to return.
inline void run_on_frame(IAsynFrame* frame,
                         message_runner* runner,
                         std::function<void()> fn) {
  ASSERT_EQ(frame->SendMessage(runner, 1, reinterpret_cast<uintptr_t>(&fn), 0),
            S_OK);
}

// A started I/O manager with an operation registry.
class frame_thread {
 public:
  frame_thread() {
    registry.operations = &operations;
    manager = std::make_unique<asyn_io_manager>(&registry, false);
    registry.io_manager = manager.get();
    manager->start();
    run_ = std::make_unique<runner>(&registry);
  }
  ~frame_thread() {
    run_.reset();
    manager->stop();
    registry.io_manager = nullptr;
  }
  bool run(std::function<void()> fn) { return run_->run(std::move(fn)); }

  singleton_instance registry;
  CAsynIoOperationObjects operations;
  std::unique_ptr<asyn_io_manager> manager;

 private:
  std::unique_ptr<runner> run_;
};

// Records every completion it is told of.
class recording_sink
    : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  struct completion {
    IAsynIoOperation* op;
    int32_t error;
    uint32_t bytes;
    uint32_t offset;
    uint32_t length;
    bool on_frame;
  };
  explicit recording_sink(asyn_io_manager* m) : manager_(m) {}
  HRESULT OnComplete(IAsynIoOperation* op) override {
    completion c{op, 0, 0, 0, 0, manager_->is_in_frame_thread()};
    op->GetResult(&c.error, &c.bytes);
    op->GetIoRange(&c.offset, &c.length);
    {
      std::lock_guard<std::mutex> g(lock_);
      seen_.push_back(c);
    }
    if (on_complete)
      on_complete(op);
    arrived_.set();
    return S_OK;
  }
  // Waits until at least n completions arrived.
  bool wait_for(size_t n) {
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (seen_.size() >= n)
          return true;
      }
      if (!arrived_.wait(kWait))
        return false;
    }
  }
  std::vector<completion> seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  std::function<void(IAsynIoOperation*)> on_complete;

 private:
  asyn_io_manager* manager_;
  std::mutex lock_;
  std::vector<completion> seen_;
  platform::event arrived_{platform::event::auto_reset};
};

}  // namespace frame_test

}  // namespace framework
