// The client's named threads and the posting of tasks between them by
// identifier.
//
//   ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE, [data] { ... });
//   if (ZembraThread::CurrentlyOn(ZembraThread::UI)) { ... }
//
// A process-wide table holds one ZembraThread per identifier: UI (the main
// thread's loop, registered by the start-up), FILE and PROCESS_LAUNCHER
// (started by the process object, zembra_process.h). IO is never started in
// this client. A post to an identifier whose thread is not (or no longer)
// registered, or whose loop no longer takes tasks, answers false and deletes
// the task unrun; callers ignore the answer. A ZembraThread registers itself
// when it is made and unregisters when it is destroyed, after its thread
// stopped (the tasks already queued run first).
//
// Thread-safety: the static helpers may be called from any thread; the table
// is guarded by one lock, held for every post so that a target cannot be
// destroyed during it. A ZembraThread is made and destroyed by the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/location.h"
#include "platform/base/message_loop.h"
#include "platform/base/task.h"
#include "platform/base/task_thread.h"

class NotificationServiceImpl;

class ZembraThread : public platform::task_thread {
 public:
  enum ID {
    UI = 0,
    FILE = 1,
    PROCESS_LAUNCHER = 2,
    IO = 3,
    ID_COUNT = 4,
  };

  // A thread that will be started (start()).
  explicit ZembraThread(ID identifier);
  // The main thread's existing loop.
  ZembraThread(ID identifier, platform::message_loop* loop);
  ~ZembraThread() override;

  ID identifier() const { return identifier_; }

  static bool PostTask(ID identifier,
                       const platform::location& from,
                       platform::closure task);
  static bool PostTask(ID identifier,
                       const platform::location& from,
                       std::unique_ptr<platform::task> task);
  static bool PostDelayedTask(ID identifier,
                              const platform::location& from,
                              platform::closure task,
                              int64_t delay_ms);
  static bool PostDelayedTask(ID identifier,
                              const platform::location& from,
                              std::unique_ptr<platform::task> task,
                              int64_t delay_ms);
  // This build's loops never nest, so the non-nestable forms post alike.
  static bool PostNonNestableTask(ID identifier,
                                  const platform::location& from,
                                  std::unique_ptr<platform::task> task);
  static bool PostNonNestableDelayedTask(ID identifier,
                                         const platform::location& from,
                                         std::unique_ptr<platform::task> task,
                                         int64_t delay_ms);

  // True when the calling thread runs that identifier's loop.
  static bool CurrentlyOn(ID identifier);
  // The identifier whose loop is the caller's; false off every registered
  // thread.
  static bool GetCurrentThreadIdentifier(ID* identifier);
  // The system's id of the UI thread; false (and -1) before it registered.
  static bool GetUIThreadId(uint32_t* thread_id);

  class MessageLoopProxy;
  static std::shared_ptr<MessageLoopProxy> GetMessageLoopProxy(ID identifier);

 protected:
  // Stops the thread and clears the table entry; derived classes that
  // override the hooks call it from their own destructor.
  void StopAndUnregister();

 private:
  static bool PostInternal(ID identifier,
                           const platform::location& from,
                           std::unique_ptr<platform::task> task,
                           int64_t delay_ms);
  void Register();
  std::shared_ptr<platform::task_runner> runner() const;

  const ID identifier_;
  platform::message_loop* const main_loop_;  // UI entry only
  bool unregistered_ = false;
};

// Posting by identifier for code that takes a loop handle (the preference
// file store, the settings import). Shared; any thread.
class ZembraThread::MessageLoopProxy {
 public:
  explicit MessageLoopProxy(ZembraThread::ID identifier)
      : identifier_(identifier) {}

  bool PostTask(const platform::location& from, platform::closure task);
  bool PostTask(const platform::location& from,
                std::unique_ptr<platform::task> task);
  bool PostDelayedTask(const platform::location& from,
                       platform::closure task,
                       int64_t delay_ms);
  bool PostNonNestableTask(const platform::location& from,
                           std::unique_ptr<platform::task> task);
  bool PostNonNestableDelayedTask(const platform::location& from,
                                  std::unique_ptr<platform::task> task,
                                  int64_t delay_ms);
  bool BelongsToCurrentThread() const;
  ZembraThread::ID identifier() const { return identifier_; }

 private:
  const ZembraThread::ID identifier_;
};
using ZembraThreadMessageLoopProxy = ZembraThread::MessageLoopProxy;

// A ZembraThread on a thread of its own (FILE, PROCESS_LAUNCHER), with the
// thread's own notification service from its start to its end.
class ZembraProcessSubThread : public ZembraThread {
 public:
  explicit ZembraProcessSubThread(ID identifier);
  ~ZembraProcessSubThread() override;

 protected:
  void init() override;
  void clean_up() override;

 private:
  std::unique_ptr<NotificationServiceImpl> notification_service_;
};

// The idle WATCHDOG thread: an empty loop from start-up to shut-down.
class WatchDogThread : public platform::task_thread {
 public:
  WatchDogThread();
  ~WatchDogThread() override;

  // True on the running watchdog thread.
  static bool CurrentlyOnWatchDogThread();
  // Posts to the running watchdog thread; false, deleting the task, when
  // none runs.
  static bool PostTask(const platform::location& from,
                       std::unique_ptr<platform::task> task,
                       int64_t delay_ms);

 protected:
  void init() override;
  void clean_up() override;
};
