// The process object: creates the client's threads and machine-wide
// services on first use, and ends the session.
//
//   g_process->file_thread();          // FILE, started on first call
//   g_process->local_state()->...      // "Local State", loaded on first call
//   g_process->EndSession();           // the UI loop ends once FILE ran
//                                      // everything queued before
//
// There is one, made by the start-up on the UI thread and reached through
// g_process; its destructor stops the threads (PROCESS_LAUNCHER, FILE,
// WATCHDOG, each after the tasks already queued on it ran) and deletes the
// local state last, which then writes a pending change on the calling thread.
//
// Thread-safety: the UI thread only.
#pragma once

#include <memory>

#include "client/common/notification_service.h"
#include "client/prefs/pref_value_store.h"

class PrefService;
class ProfileManager;
class WatchDogThread;
class ZembraProcessSubThread;

class ZembraProcess {
 public:
  virtual ~ZembraProcess() = default;
  virtual void EndSession() = 0;
  virtual ProfileManager* profile_manager() = 0;
  virtual PrefService* local_state() = 0;
  virtual unsigned int AddRefModule() = 0;
  virtual unsigned int ReleaseModule() = 0;
  virtual bool IsShuttingDown() = 0;
  virtual ZembraProcessSubThread* file_thread() = 0;
  virtual ZembraProcessSubThread* process_launcher_thread() = 0;
  virtual WatchDogThread* watchdog_thread() = 0;
};

class ZembraProcessImpl : public ZembraProcess, public NotificationObserver {
 public:
  ZembraProcessImpl();
  ~ZembraProcessImpl() override;

  void EndSession() override;
  ProfileManager* profile_manager() override;
  PrefService* local_state() override;
  unsigned int AddRefModule() override;
  unsigned int ReleaseModule() override;
  bool IsShuttingDown() override;
  ZembraProcessSubThread* file_thread() override;
  ZembraProcessSubThread* process_launcher_thread() override;
  WatchDogThread* watchdog_thread() override;

  void Observe(int type,
               const NotificationSource& source,
               const NotificationDetails& details) override;

  // Tests: start FILE's thread as if it could not be made.
  static void FailThreadStartsForTesting(bool fail);

 private:
  void CreateFileThread();
  void CreateProcessLauncherThread();
  void CreateWatchdogThread();
  void CreateLocalState();
  void CreateProfileManager();

  bool created_file_thread_ = false;
  std::unique_ptr<ZembraProcessSubThread> file_thread_;
  bool created_process_launcher_thread_ = false;
  std::unique_ptr<ZembraProcessSubThread> process_launcher_thread_;
  bool created_watchdog_thread_ = false;
  std::unique_ptr<WatchDogThread> watchdog_thread_;
  bool created_profile_manager_ = false;
  std::unique_ptr<ProfileManager> profile_manager_;
  bool created_local_state_ = false;
  std::unique_ptr<PrefService> local_state_;
  std::unique_ptr<NotificationServiceImpl> notification_service_;
  std::unique_ptr<NotificationRegistrar> registrar_;
  std::unique_ptr<PrefChangeRegistrar> pref_change_registrar_;
  unsigned int module_ref_count_ = 0;
  bool did_start_ = false;
};

extern ZembraProcess* g_process;
