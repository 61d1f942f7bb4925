/*
 * Keeps a process-wide table of threads by identifier and routes posts through it. Constructing a
 * ZembraThread enters it in the table; the posting forms, static or through a proxy, end in
 * PostInternal, which looks up the identifier, picks that thread's task runner and posts while
 * holding the table lock. StopAndUnregister undoes this by stopping the thread first and clearing
 * the entry afterwards, so draining tasks still find themselves registered. The watchdog stays
 * outside the table, with its own pointer and lock, set and cleared by its init and clean_up
 * hooks.
 */
#include "client/common/zembra_thread.h"

#include <mutex>

#include "client/common/check.h"
#include "client/common/notification_service.h"
#include "platform/sync/thread.h"

namespace {

// The thread table's lock: created on first use, never destroyed (threads of
// a module being unloaded may still look at it). Re-entrant: a refused task
// is deleted inside a post, and its destructor may post again.
std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}
ZembraThread* g_zembra_threads[ZembraThread::ID_COUNT];  // guarded by the lock
uint32_t g_ui_thread_id = 0;                             // guarded by the lock

// Runs in the constructors' initializer lists, before Register checks the identifier, so it has to
// accept any value; UI and out-of-range identifiers share the default name.
const char* ThreadName(ZembraThread::ID identifier) {
  switch (identifier) {
    case ZembraThread::FILE:
      return "Zembra_FileThread";
    case ZembraThread::PROCESS_LAUNCHER:
      return "Zembra_ProcessLauncherThread";
    case ZembraThread::IO:
      return "Zembra_IOThread";
    default:
      return "CrZembraMain";
  }
}

// Returns the check's own result, so a bad identifier is reported and also turned away before it
// can index the table. With ID_COUNT at 4, values 0 to 3 pass while 4 or 7 fail.
bool ValidId(ZembraThread::ID identifier) {
  return ZDCHECK(identifier >= 0 && identifier < ZembraThread::ID_COUNT);
}

std::mutex g_watchdog_lock;
WatchDogThread* g_watchdog = nullptr;  // guarded by g_watchdog_lock

}  // namespace

ZembraThread::ZembraThread(ID identifier)
    : task_thread(ThreadName(identifier)),
      identifier_(identifier),
      main_loop_(nullptr) {
  Register();
}

ZembraThread::ZembraThread(ID identifier, platform::message_loop* loop)
    : task_thread(ThreadName(identifier)),
      identifier_(identifier),
      main_loop_(loop) {
  Register();
}

ZembraThread::~ZembraThread() {
  StopAndUnregister();
}

void ZembraThread::Register() {
  if (!ValidId(identifier_))
    return;
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  // A second thread for a taken identifier is reported and left out of the table; the first holder
  // keeps the entry.
  if (!ZDCHECK(g_zembra_threads[identifier_] == NULL))
    return;
  g_zembra_threads[identifier_] = this;
  // Records the id of the constructing thread, so the UI entry has to be made on the UI thread
  // itself.
  if (identifier_ == UI)
    g_ui_thread_id = platform::current_thread_id();
}

// Runs twice for a ZembraProcessSubThread, from its own destructor and then from the base one; the
// flag turns the second call into a no-op.
void ZembraThread::StopAndUnregister() {
  if (unregistered_)
    return;
  unregistered_ = true;
  // Stops before taking the lock: tasks still queued may post or call CurrentlyOn, which need that
  // lock on their own thread, so waiting for them while holding it would deadlock.
  stop();
  if (!ValidId(identifier_))
    return;
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  // Compared with this because an object that Register refused must not wipe the entry of the
  // thread holding the identifier.
  if (g_zembra_threads[identifier_] == this) {
    g_zembra_threads[identifier_] = nullptr;
    if (identifier_ == UI)
      g_ui_thread_id = 0;
  }
}

std::shared_ptr<platform::task_runner> ZembraThread::runner() const {
  return main_loop_ ? main_loop_->task_runner() : task_runner();
}

bool ZembraThread::PostInternal(ID identifier,
                                const platform::location& from,
                                std::unique_ptr<platform::task> task,
                                int64_t delay_ms) {
  if (!ValidId(identifier))
    return false;  // the task goes with the unique_ptr
  std::shared_ptr<platform::task_runner> target;
  {
    std::lock_guard<std::recursive_mutex> hold(RegistryLock());
    if (ZembraThread* thread = g_zembra_threads[identifier])
      target = thread->runner();
    if (target) {
      // Posting under the lock keeps the target alive, since its destructor needs the same lock to
      // clear the entry. A negative delay becomes 0; casting -1 straight to uint64_t would give an
      // enormous one.
      return target->post_delayed_task(
          from, std::move(task),
          delay_ms > 0 ? static_cast<uint64_t>(delay_ms) : 0);
    }
  }
  return false;
}

bool ZembraThread::PostTask(ID identifier,
                            const platform::location& from,
                            platform::closure task) {
  return PostInternal(identifier, from,
                      std::make_unique<platform::closure_task>(std::move(task)),
                      0);
}

bool ZembraThread::PostTask(ID identifier,
                            const platform::location& from,
                            std::unique_ptr<platform::task> task) {
  return PostInternal(identifier, from, std::move(task), 0);
}

bool ZembraThread::PostDelayedTask(ID identifier,
                                   const platform::location& from,
                                   platform::closure task,
                                   int64_t delay_ms) {
  return PostInternal(identifier, from,
                      std::make_unique<platform::closure_task>(std::move(task)),
                      delay_ms);
}

bool ZembraThread::PostDelayedTask(ID identifier,
                                   const platform::location& from,
                                   std::unique_ptr<platform::task> task,
                                   int64_t delay_ms) {
  return PostInternal(identifier, from, std::move(task), delay_ms);
}

bool ZembraThread::PostNonNestableTask(ID identifier,
                                       const platform::location& from,
                                       std::unique_ptr<platform::task> task) {
  return PostInternal(identifier, from, std::move(task), 0);
}

bool ZembraThread::PostNonNestableDelayedTask(
    ID identifier,
    const platform::location& from,
    std::unique_ptr<platform::task> task,
    int64_t delay_ms) {
  return PostInternal(identifier, from, std::move(task), delay_ms);
}

bool ZembraThread::CurrentlyOn(ID identifier) {
  if (!ValidId(identifier))
    return false;
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  ZembraThread* thread = g_zembra_threads[identifier];
  if (!thread)
    return false;
  std::shared_ptr<platform::task_runner> r = thread->runner();
  // A task drained during stop() still gets true on its own thread, as the entry is cleared only
  // after the stop.
  return r && r->runs_tasks_on_current_thread();
}

// Finds the caller by comparing its loop's runner with the runner of each registered entry. On
// false, *identifier is left untouched.
bool ZembraThread::GetCurrentThreadIdentifier(ID* identifier) {
  platform::message_loop* loop = platform::message_loop::current();
  if (!loop)
    return false;
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  for (int i = 0; i < ID_COUNT; ++i) {
    ZembraThread* thread = g_zembra_threads[i];
    if (thread && thread->runner() == loop->task_runner()) {
      *identifier = static_cast<ID>(i);
      return true;
    }
  }
  return false;
}

bool ZembraThread::GetUIThreadId(uint32_t* thread_id) {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  if (!g_zembra_threads[UI] || g_ui_thread_id == 0) {
    *thread_id = static_cast<uint32_t>(-1);
    return false;
  }
  *thread_id = g_ui_thread_id;
  return true;
}

std::shared_ptr<ZembraThread::MessageLoopProxy>
ZembraThread::GetMessageLoopProxy(ID identifier) {
  // The proxy stores just the identifier, and each call looks the thread up again. It can
  // therefore be made before the thread registers and kept after it is gone, when posts answer
  // false.
  return std::make_shared<MessageLoopProxy>(identifier);
}

bool ZembraThread::MessageLoopProxy::PostTask(const platform::location& from,
                                              platform::closure task) {
  return ZembraThread::PostTask(identifier_, from, std::move(task));
}

bool ZembraThread::MessageLoopProxy::PostTask(
    const platform::location& from,
    std::unique_ptr<platform::task> task) {
  return ZembraThread::PostTask(identifier_, from, std::move(task));
}

bool ZembraThread::MessageLoopProxy::PostDelayedTask(
    const platform::location& from,
    platform::closure task,
    int64_t delay_ms) {
  return ZembraThread::PostDelayedTask(identifier_, from, std::move(task),
                                       delay_ms);
}

bool ZembraThread::MessageLoopProxy::PostNonNestableTask(
    const platform::location& from,
    std::unique_ptr<platform::task> task) {
  return ZembraThread::PostNonNestableTask(identifier_, from, std::move(task));
}

bool ZembraThread::MessageLoopProxy::PostNonNestableDelayedTask(
    const platform::location& from,
    std::unique_ptr<platform::task> task,
    int64_t delay_ms) {
  return ZembraThread::PostNonNestableDelayedTask(identifier_, from,
                                                  std::move(task), delay_ms);
}

bool ZembraThread::MessageLoopProxy::BelongsToCurrentThread() const {
  return ZembraThread::CurrentlyOn(identifier_);
}

ZembraProcessSubThread::ZembraProcessSubThread(ID identifier)
    : ZembraThread(identifier) {}

ZembraProcessSubThread::~ZembraProcessSubThread() {
  // Stopping here, while this class's part still exists, lets stop() reach the clean_up override
  // and keeps notification_service_ alive for the last tasks. By the time the base destructor
  // runs, both are gone.
  StopAndUnregister();
}

void ZembraProcessSubThread::init() {
  // Component apartments have no counterpart here; the thread only gets its
  // notification service.
  notification_service_ = std::make_unique<NotificationServiceImpl>();
}

void ZembraProcessSubThread::clean_up() {
  notification_service_.reset();
}

WatchDogThread::WatchDogThread() : task_thread("WATCHDOG") {}

WatchDogThread::~WatchDogThread() {
  // Stopped in this destructor for the same reason: the clean_up override must still be reachable
  // to clear g_watchdog.
  stop();
}

void WatchDogThread::init() {
  std::lock_guard<std::mutex> hold(g_watchdog_lock);
  // One watchdog may run at a time; clean_up empties the pointer, so another can start later.
  ZCHECK(g_watchdog == nullptr);
  g_watchdog = this;
}

void WatchDogThread::clean_up() {
  std::lock_guard<std::mutex> hold(g_watchdog_lock);
  g_watchdog = nullptr;
}

bool WatchDogThread::CurrentlyOnWatchDogThread() {
  std::lock_guard<std::mutex> hold(g_watchdog_lock);
  if (!g_watchdog)
    return false;
  std::shared_ptr<platform::task_runner> r = g_watchdog->task_runner();
  return r && r->runs_tasks_on_current_thread();
}

bool WatchDogThread::PostTask(const platform::location& from,
                              std::unique_ptr<platform::task> task,
                              int64_t delay_ms) {
  std::lock_guard<std::mutex> hold(g_watchdog_lock);
  if (!g_watchdog)
    return false;
  std::shared_ptr<platform::task_runner> r = g_watchdog->task_runner();
  // The lock is held across the post, so clean_up waits and the watchdog cannot finish stopping in
  // the middle of it.
  return r && r->post_delayed_task(
                  from, std::move(task),
                  delay_ms > 0 ? static_cast<uint64_t>(delay_ms) : 0);
}
