// The process object's body: the start-up makes one (the interface and
// g_process are client/common/zembra_process.h); making it installs the
// links that join the model to the windows (client/app/client_links.h).
//
// Thread-safety: the UI thread only.
#pragma once

#include <memory>

#include "client/common/notification_service.h"
#include "client/common/zembra_process.h"
#include "client/prefs/pref_value_store.h"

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
