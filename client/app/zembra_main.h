// The client's entry: the whole life of the client in ZembraMain (single
// instance, start-up, the UI loop, shut-down) and the relaunch after it, as
// the launcher calls them through tavsync.so's two exports.
//
//   int code = RunZembraMain(instance);   // ZembraMain
//   RelaunchIfNeeded();                    //
//   RelaunchZembraWithNewCommandLine...
//
// Start-up takes the single-instance lock ("GlintSyncMutex{...}" in the
// user-data folder); when another client holds it (and the switch
// "restart_by_yourself" is absent) it sends that client's window 1134 and
// returns 0 before anything else happens. Otherwise it creates the hidden
// window, the path provider, the settings import, the UI loop under Qt, the
// process object, the local state and the locale pack (a missing pack ends
// the process), the threads, the engine front end, the start-up reports,
// backupagent, and runs the UI loop. A quit (RequestQuit: message 1147, the
// account model's exit) asks the engine to stop its tasks; its answer
// (OnQuitReady) ends the session, and the shut-down undoes the start-up.
// docs/client_shell.md lists every step.
//
// Thread-safety: the main thread, which becomes the UI thread
// "CrZembraMain"; OnQuitReady arrives as a task posted to UI.
#pragma once

#include <string>
#include <vector>

class CommandLine;

// Set by the account model when an account change needs a fresh process.
extern bool g_restart_requested;
// Set by RequestQuit until OnQuitReady ran.
extern bool g_quit_requested;
// Set by the tray's "shut down after sync".
extern bool g_shutdown_after_sync;

// ZembraMain's body; 0 in every case.
int RunZembraMain(void* instance);
// RelaunchZembraWithNewCommandLineIfNeeded's body: starts the stored
// relaunch command line, without "ZEMBRA_VERSION" in its environment.
int RelaunchIfNeeded();

// Asks the engine to stop its tasks so that the client can quit; once until
// OnQuitReady ran. Without an engine the quit goes on at once.
void RequestQuit();
// The engine's tasks stopped: notifies NOTIFICATION_CLIENT_EXITING and ends
// the session (the UI loop ends once FILE ran what was queued).
void OnQuitReady();
// Ends every running launcher ("zembra" of the program folder) of this
// user, this process last (exit code 2) when it is one.
void KillLauncherProcesses();
// Asks the system (logind) to power the machine off.
void ShutdownWindows();

// Tests.
void SetCommandLineForTesting(const CommandLine* command_line);
void SetRelaunchProgramForTesting(const std::string& program);
void SetShutdownForTesting(void (*shutdown)());
void SetLocaleFolderForTesting(const std::string& folder);
// KillLauncherProcesses for the launchers of `folder`.
void KillLauncherProcessesIn(const std::string& folder);
void ReleaseSingleInstanceLockForTesting();
// The stored relaunch command line's argument vector; empty when none.
std::vector<std::string> RelaunchArgvForTesting();
