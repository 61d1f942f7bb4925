// The engine's two worker threads and the functions through which any engine
// code hands them work.
//
// sync_thread ("sync_thread") runs the sync dispatcher and everything it
// drives; history_db_thread ("history_db_thread") owns the history database.
// Each has one process-wide instance, made and started by
// start_engine_threads() (the engine object's Initialize) and stopped and
// deleted by stop_engine_threads() (its Uninitialize). Both are started with
// quit-at-once set: stopping ends the loop after the task that runs and
// deletes the queued ones unrun (waiters of waitable tasks released).
//
//   sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::Login"), [=] { ... });
//   sync_thread::PostDelayedTask(FROM_HERE, [=] { ... }, 30000);
//   sync_thread::RunWaitableTask(FROM_HERE, std::make_unique<CWTopen>(...));
//
// The sync thread's loop has a timer grid of kSyncTimerGridMs
// (message_loop::set_timer_grid_ms): its repeating timers whose periods are
// multiples of it (the status report's 250 ms, the one-second steps, the
// speed sample, the flag, the upload scheduling ...) keep to a schedule on
// the grid's instants and wake the thread together; those of a second and
// more keep to whole seconds (kSyncTimerStepMs, message_loop::
// set_timer_step_ms), so with the status report resting (docs/scale.md,
// "The engine at rest") they wake the thread once a second.
//
// The sync thread's start hook loads the locale string pack (language 0;
// the loader is destroyed again when that fails), opens the network command
// object's message entry (io_thread.h) and then runs the installed
// sync_thread_hooks' on_start (the sync dispatcher's start); its end hook
// first runs their on_stop (the hashing pool's and the dispatcher's stop),
// then releases the pack and closes the entry. The history thread's hooks do
// nothing.
//
// Thread-safety: every static member may be called from any thread at any
// time. Work for a thread that does not exist or no longer runs is dropped
// (deleted unrun): the posts answer false and a waitable run returns at once.
// A waitable run blocks without a time limit; called on the thread that
// would run it, it runs the task inline. start_engine_threads() and
// stop_engine_threads() belong to the thread that starts and stops the
// engine, never a worker thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/location.h"
#include "platform/base/task.h"
#include "platform/base/task_thread.h"
#include "platform/base/waitable_task.h"

namespace engine {

inline constexpr uint64_t kSyncTimerGridMs = 250;
inline constexpr uint64_t kSyncTimerStepMs = 1000;

// Base of the engine's waitable tasks: Run() does the work on the target
// thread; the destructor releases the waiting caller.
using WaitableTask = platform::waitable_task;

// The engine parts the sync thread starts and stops with itself. Both run on
// the sync thread: on_start after the thread's own start work, before the
// first task; on_stop once the loop has ended, before the thread's own end
// work (so the network command object's entry is still open).
class sync_thread_hooks {
 public:
  virtual void on_start() = 0;
  virtual void on_stop() = 0;

 protected:
  ~sync_thread_hooks() = default;
};

// Installs the hooks later starts and stops run (null: none). Not owned;
// kept until the sync thread has stopped.
void set_sync_thread_hooks(sync_thread_hooks* hooks);

class sync_thread : public platform::task_thread {
 public:
  sync_thread();
  ~sync_thread() override;

  // The running instance, or null.
  static sync_thread* instance();

  static bool PostTask(const platform::location& from, platform::closure task);
  static bool PostDelayedTask(const platform::location& from,
                              platform::closure task,
                              uint64_t delay_ms);
  // Runs `task` on the thread and returns once it has been destroyed; false
  // (the task deleted unrun) when the thread does not run.
  static bool RunWaitableTask(const platform::location& from,
                              std::unique_ptr<WaitableTask> task);
  // Queues callback->Run(result) on the thread. The callback stays its
  // creator's and must live until it has run (or the thread has stopped).
  static bool PostCallbackResult(const platform::location& from,
                                 platform::completion_callback* callback,
                                 int result);

 protected:
  void init() override;
  void clean_up() override;
};

class history_db_thread : public platform::task_thread {
 public:
  history_db_thread();
  ~history_db_thread() override;

  static history_db_thread* instance();

  static bool PostTask(const platform::location& from, platform::closure task);
  static bool PostDelayedTask(const platform::location& from,
                              platform::closure task,
                              uint64_t delay_ms);
  static bool RunWaitableTask(const platform::location& from,
                              std::unique_ptr<WaitableTask> task);
};

// Makes, publishes and starts the sync thread, then the history thread; on
// return both run their loops and the sync thread's start hook has run.
// False (nothing left running) when a thread could not be started or the
// threads run already.
bool start_engine_threads();
// Stops and deletes the sync thread, then the history thread; harmless when
// they do not run.
void stop_engine_threads();

}  // namespace engine
