// The process object: creates the client's threads and machine-wide
// services on first use, and ends the session.
//
//   g_process->file_thread();          // FILE, started on first call
//   g_process->local_state()->...      // "Local State", loaded on first call
//   g_process->EndSession();           // the UI loop ends once FILE ran
//                                      // everything queued before
//
// There is one, a ZembraProcessImpl (client/app/zembra_process_impl.h) made
// by the start-up on the UI thread and reached through g_process; its destructor stops the threads (PROCESS_LAUNCHER, FILE,
// WATCHDOG, each after the tasks already queued on it ran) and deletes the
// local state last, which then writes a pending change on the calling thread.
//
// Thread-safety: the UI thread only.
#pragma once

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

extern ZembraProcess* g_process;
