/*
 * Backs g_process, the one object through which the client reaches its threads, preferences and
 * profiles. Each getter builds its object on the first call, guarded by a created_ flag rather
 * than by the pointer, so a failed creation is remembered and later calls return null. The
 * constructor sets up only the notification side, which the lazy parts rely on, and the destructor
 * takes everything down in a fixed order. A session ends either through EndSession, which passes
 * through the FILE thread, or through the release of the last module reference; both finish in
 * QuitCurrentLoop on the calling loop.
 */
#include "client/app/zembra_process_impl.h"

#include "client/app/client_links.h"
#include "client/common/check.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile_manager.h"
#include "platform/base/message_loop.h"

namespace {

// Outlives any single process object, so a test that sets it has to clear it again.
bool g_fail_thread_starts = false;

// Tells the loop it runs on to quit once what is due has run.
void QuitCurrentLoop() {
  if (platform::message_loop* loop = platform::message_loop::current())
    loop->quit_when_idle();
}

}  // namespace

void ZembraProcessImpl::FailThreadStartsForTesting(bool fail) {
  g_fail_thread_starts = fail;
}

ZembraProcessImpl::ZembraProcessImpl() {
  g_process = this;
  // What the model asks of the windows, before any profile or window
  // exists.
  InstallClientLinks();
  notification_service_ = std::make_unique<NotificationServiceImpl>();
  registrar_ = std::make_unique<NotificationRegistrar>();
  pref_change_registrar_ = std::make_unique<PrefChangeRegistrar>();
  registrar_->Add(this, common::NOTIFICATION_CLIENT_EXITING,
                  NotificationService::AllSources());
}

// The profile manager goes first, while the threads and the local state it may use still exist.
// g_process is cleared before the local state is deleted, so nothing run by that deletion can
// reach this object through it.
ZembraProcessImpl::~ZembraProcessImpl() {
  profile_manager_.reset();
  process_launcher_thread_.reset();
  file_thread_.reset();
  watchdog_thread_.reset();
  // The registrars remove their registrations from the UI thread's service,
  // so they go while it is still there.
  pref_change_registrar_.reset();
  registrar_.reset();
  notification_service_.reset();
  g_process = nullptr;
  local_state_.reset();
}

void ZembraProcessImpl::Observe(int,
                                const NotificationSource&,
                                const NotificationDetails&) {}

void ZembraProcessImpl::EndSession() {
  std::shared_ptr<platform::task_runner> ui;
  if (platform::message_loop* loop = platform::message_loop::current())
    ui = loop->task_runner();
  if (!ZDCHECK(ui))
    return;
  // FILE runs its tasks in order: everything queued on it before this point
  // (preference writes) is on disk before the UI loop hears the quit.
  const bool posted = ZembraThread::PostTask(
      ZembraThread::FILE, FROM_HERE_NAMED("ZembraProcessImpl::EndSession"),
      [ui] {
        // Runs on FILE and only hops back: the quit has to execute on the UI thread, because
        // QuitCurrentLoop acts on the loop of the thread it runs on. The captured shared_ptr keeps
        // the runner alive until then.
        ui->post_task(FROM_HERE_NAMED("PostQuit"), [] { QuitCurrentLoop(); });
      });
  if (!posted) {
    // No FILE thread to go through: nothing is queued there, so the UI loop
    // may end at once (it would otherwise never end).
    QuitCurrentLoop();
  }
}

ProfileManager* ZembraProcessImpl::profile_manager() {
  if (!created_profile_manager_)
    CreateProfileManager();
  return profile_manager_.get();
}

PrefService* ZembraProcessImpl::local_state() {
  if (!created_local_state_)
    CreateLocalState();
  return local_state_.get();
}

// did_start_ stays set for good, which lets IsShuttingDown tell "not started yet" from "all
// released".
unsigned int ZembraProcessImpl::AddRefModule() {
  did_start_ = true;
  return ++module_ref_count_;
}

unsigned int ZembraProcessImpl::ReleaseModule() {
  // A release without a matching reference is reported and returns 0; decrementing would wrap the
  // unsigned count to its maximum.
  if (!ZDCHECK(0u != module_ref_count_))
    return 0;
  if (--module_ref_count_ == 0)
    QuitCurrentLoop();
  return module_ref_count_;
}

// With a count of 0 this is false before the first AddRefModule and true after the last release:
// counts 0, 1, 2, 1, 0 answer false, false, false, false, true.
bool ZembraProcessImpl::IsShuttingDown() {
  return did_start_ && module_ref_count_ == 0;
}

ZembraProcessSubThread* ZembraProcessImpl::file_thread() {
  if (!created_file_thread_)
    CreateFileThread();
  return file_thread_.get();
}

ZembraProcessSubThread* ZembraProcessImpl::process_launcher_thread() {
  if (!created_process_launcher_thread_)
    CreateProcessLauncherThread();
  return process_launcher_thread_.get();
}

WatchDogThread* ZembraProcessImpl::watchdog_thread() {
  if (!created_watchdog_thread_)
    CreateWatchdogThread();
  // A failed start is reported here on every call, but null is still returned, so callers must be
  // ready for it.
  ZDCHECK(watchdog_thread_.get());
  return watchdog_thread_.get();
}

void ZembraProcessImpl::CreateFileThread() {
  ZDCHECK(!created_file_thread_ && file_thread_.get() == NULL);
  created_file_thread_ = true;
  auto thread = std::make_unique<ZembraProcessSubThread>(ZembraThread::FILE);
  // On failure the local pointer destroys the thread object and file_thread_ stays null. The flag
  // is already set, so no later call tries again.
  if (g_fail_thread_starts || !thread->start())
    return;
  file_thread_ = std::move(thread);
}

void ZembraProcessImpl::CreateProcessLauncherThread() {
  ZDCHECK(!created_process_launcher_thread_ &&
          process_launcher_thread_.get() == NULL);
  created_process_launcher_thread_ = true;
  auto thread =
      std::make_unique<ZembraProcessSubThread>(ZembraThread::PROCESS_LAUNCHER);
  if (g_fail_thread_starts || !thread->start())
    return;
  process_launcher_thread_ = std::move(thread);
}

void ZembraProcessImpl::CreateWatchdogThread() {
  ZDCHECK(!created_watchdog_thread_ && watchdog_thread_.get() == NULL);
  created_watchdog_thread_ = true;
  auto thread = std::make_unique<WatchDogThread>();
  if (!thread->start())
    return;
  watchdog_thread_ = std::move(thread);
}

void ZembraProcessImpl::CreateLocalState() {
  ZDCHECK(!created_local_state_ && local_state_.get() == NULL);
  created_local_state_ = true;
  std::string local_state_path;
  PathService::Get(zembra::LOCAL_STATE_FILE, &local_state_path);
  local_state_ = CreatePrefService(local_state_path, false);
  RegisterLocalState(local_state_.get());
  // The registrar now refers to the local state, which is why the destructor drops it before the
  // preferences.
  pref_change_registrar_->Init(local_state_.get());
}

void ZembraProcessImpl::CreateProfileManager() {
  ZDCHECK(!created_profile_manager_ && profile_manager_.get() == NULL);
  // Set before the constructor runs, so a nested profile_manager() call gets null instead of
  // building a second manager.
  created_profile_manager_ = true;
  profile_manager_ = std::make_unique<ProfileManager>();
}
