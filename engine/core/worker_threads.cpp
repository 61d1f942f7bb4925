/*
 * Keeps one slot per worker thread and builds the public static functions on templates that work
 * on either slot. Starting publishes the thread object in its slot, and stopping takes it out
 * before ending and deleting it. Posts fetch the task runner from the slot and then work without
 * the slot's lock. The sync thread also brackets its loop with the locale pack, the network
 * message entry and the installed hooks, so hooks and message handler must be set before the
 * threads start.
 */
#include "engine/core/worker_threads.h"

#include <atomic>
#include <mutex>

#include "common/dll_factory/locale_resources.h"
#include "common/utils/ui_locale.h"
#include "engine/network/io_thread.h"

namespace engine {

namespace {

// One thread's instance pointer. Posters read it under the lock and post
// through the thread's runner, so a post racing with the stop either reaches
// the loop (and is run or deleted with it) or finds no thread.
template <class T>
struct worker_slot {
  std::mutex lock;
  T* instance = nullptr;  // guarded by lock
};

worker_slot<sync_thread> s_sync;
// Atomic because the installing thread writes it while the sync thread reads it, once at its start
// and again at its end.
std::atomic<sync_thread_hooks*> s_hooks{nullptr};
worker_slot<history_db_thread> s_history;

template <class T>
std::shared_ptr<platform::task_runner> runner_of(worker_slot<T>& slot) {
  // The lock keeps stop_one() from deleting the thread object during the call; the shared pointer
  // then keeps the runner alive even after that deletion.
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.instance ? slot.instance->task_runner() : nullptr;
}

template <class T>
T* instance_of(worker_slot<T>& slot) {
  // The lock covers the read alone: the returned pointer is good only until stop_one() deletes the
  // thread.
  std::lock_guard<std::mutex> hold(slot.lock);
  return slot.instance;
}

template <class T>
bool post(worker_slot<T>& slot,
          const platform::location& from,
          platform::closure task,
          uint64_t delay_ms) {
  std::shared_ptr<platform::task_runner> r = runner_of(slot);
  return r && r->post_delayed_task(from, std::move(task), delay_ms);
}

template <class T>
bool run_waitable(worker_slot<T>& slot,
                  const platform::location& from,
                  std::unique_ptr<WaitableTask> task) {
  // The wait happens outside the slot's lock. stop_one() needs that lock, so holding it here would
  // block the very stop that releases the waiter.
  std::shared_ptr<platform::task_runner> r = runner_of(slot);
  return r && platform::run_waitable_task(*r, from, std::move(task));
}

template <class T>
bool start_one(worker_slot<T>& slot) {
  T* t = new T();
  t->set_quit_at_once(true);
  {
    // Published before start(), so on_start, which runs during it, already finds the instance.
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.instance = t;
  }
  if (t->start())
    return true;
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.instance = nullptr;
  delete t;
  return false;
}

template <class T>
void stop_one(worker_slot<T>& slot) {
  T* t;
  {
    // Emptying the slot first makes new posts find no thread. stop() runs outside the lock,
    // because a task still finishing may itself post and would otherwise deadlock.
    std::lock_guard<std::mutex> hold(slot.lock);
    t = slot.instance;
    slot.instance = nullptr;
  }
  if (t) {
    t->stop();
    delete t;
  }
}

}  // namespace

void set_sync_thread_hooks(sync_thread_hooks* hooks) {
  s_hooks.store(hooks);
}

sync_thread::sync_thread() : task_thread("sync_thread") {}

sync_thread::~sync_thread() {
  // Stopping here, while the object is still a sync_thread, lets a running loop end with this
  // class's clean_up(); in the base destructor the override would be gone.
  stop();
}

sync_thread* sync_thread::instance() {
  return instance_of(s_sync);
}

bool sync_thread::PostTask(const platform::location& from,
                           platform::closure task) {
  return post(s_sync, from, std::move(task), 0);
}

bool sync_thread::PostDelayedTask(const platform::location& from,
                                  platform::closure task,
                                  uint64_t delay_ms) {
  return post(s_sync, from, std::move(task), delay_ms);
}

bool sync_thread::RunWaitableTask(const platform::location& from,
                                  std::unique_ptr<WaitableTask> task) {
  return run_waitable(s_sync, from, std::move(task));
}

bool sync_thread::PostCallbackResult(const platform::location& from,
                                     platform::completion_callback* callback,
                                     int result) {
  if (!callback)
    return false;
  return post(
      s_sync, from, [callback, result] { callback->Run(result); }, 0);
}

void sync_thread::init() {
  // The shortest period of the thread's repeating timers (the status
  // report's): the others are multiples of it and fall due on its instants,
  // so an idle engine wakes four times a second for all of them.
  platform::message_loop::current()->set_timer_grid_ms(kSyncTimerGridMs);
  platform::message_loop::current()->set_timer_step_ms(kSyncTimerStepMs);
  // The pack of the user interface's language, as the client chose it.
  if (!dll_factory::locale_resources::GetInstance()->LoadLocaleModule(
          ui_locale::UiLanguageNumber(ui_locale::UiLocale())))
    dll_factory::locale_resources::Destroy();
  // Opened before on_start so that the hooks can already send messages. The handler is read once,
  // here.
  io_thread::set_message_entry(io_thread::instance_handler());
  if (sync_thread_hooks* hooks = s_hooks.load())
    hooks->on_start();
}

void sync_thread::clean_up() {
  // Runs first, while the pack and the message entry still exist. The pointer is loaded afresh, so
  // the hooks installed at this moment get the call.
  if (sync_thread_hooks* hooks = s_hooks.load())
    hooks->on_stop();
  dll_factory::locale_resources::Destroy();
  io_thread::set_message_entry(nullptr);
}

history_db_thread::history_db_thread() : task_thread("history_db_thread") {}

history_db_thread::~history_db_thread() {
  stop();
}

history_db_thread* history_db_thread::instance() {
  return instance_of(s_history);
}

bool history_db_thread::PostTask(const platform::location& from,
                                 platform::closure task) {
  return post(s_history, from, std::move(task), 0);
}

bool history_db_thread::PostDelayedTask(const platform::location& from,
                                        platform::closure task,
                                        uint64_t delay_ms) {
  return post(s_history, from, std::move(task), delay_ms);
}

bool history_db_thread::RunWaitableTask(const platform::location& from,
                                        std::unique_ptr<WaitableTask> task) {
  return run_waitable(s_history, from, std::move(task));
}

bool start_engine_threads() {
  // The check and the starts are separate steps, which relies on one thread alone starting and
  // stopping the engine.
  if (instance_of(s_sync) || instance_of(s_history))
    return false;
  if (!start_one(s_sync))
    return false;
  if (!start_one(s_history)) {
    // Undoes the first start, so that false means neither thread is left running.
    stop_one(s_sync);
    return false;
  }
  return true;
}

void stop_engine_threads() {
  // The sync thread goes first, so its on_stop can still post to the history thread.
  stop_one(s_sync);
  stop_one(s_history);
}

}  // namespace engine
