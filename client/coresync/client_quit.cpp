/*
 * Carries the client's quit through two steps on the UI thread. The engine is first asked to stop
 * its tasks; its answer, or a posted task when there is no engine, then tells listeners and ends
 * the process session. A flag held between the two steps keeps a repeated request from stopping
 * the tasks twice. Apart from that, the launchers of a folder can be ended, and the caller exits
 * last if it is one of them.
 */
#include "client/coresync/client_quit.h"

#include <unistd.h>

#include "client/common/notification_service.h"
#include "client/common/shell_trace.h"
#include "client/common/zembra_process.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "interfaces/plexa.h"
#include "platform/process/process.h"

bool g_restart_requested = false;
bool g_quit_requested = false;
bool g_shutdown_after_sync = false;

void RequestQuit() {
  if (g_quit_requested)
    return;
  g_quit_requested = true;
  ShellStep("RequestQuit");
  platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
  if (engine) {
    ShellStep("StopTasksForQuit");
    engine->StopTasksForQuit();
    return;
  }
  // Without an engine nobody would ever answer: the quit goes on now.
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE_NAMED("OnQuitReady"),
                         [] { OnQuitReady(); });
}

void OnQuitReady() {
  ShellStep("OnQuitReady");
  if (NotificationServiceImpl* service = NotificationServiceImpl::current())
    service->Notify(common::NOTIFICATION_CLIENT_EXITING,
                    NotificationService::AllSources(),
                    NotificationService::NoDetails());
  if (g_process)
    g_process->EndSession();
  // Cleared at the end, so a later RequestQuit can start a new round.
  g_quit_requested = false;
}

void KillLauncherProcesses() {
  KillLauncherProcessesIn(GetProgramFolder());
}

void KillLauncherProcessesIn(const std::string& folder) {
  // An empty folder names no launcher, so nothing is ended.
  if (folder.empty())
    return;
  const pid_t self = ::getpid();
  bool self_is_launcher = false;
  // Twice: a launcher may start another while the first are ended.
  for (int pass = 0; pass < 2; ++pass) {
    for (const platform::own_process& p :
         platform::list_own_processes(folder, "zembra")) {
      // The caller is only noted here: ending it now would leave other launchers and the second
      // pass undone.
      if (p.pid == self)
        self_is_launcher = true;
      else
        platform::end_process(p);
    }
  }
  if (self_is_launcher)
    ::_exit(2);
}
