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
// docs/client_shell.md lists every step. The quit itself, its flags and the
// launchers' end are the model's (client/coresync/client_quit.h).
//
// Thread-safety: the main thread, which becomes the UI thread
// "CrZembraMain"; OnQuitReady arrives as a task posted to UI.
#pragma once

#include <string>
#include <vector>

class CommandLine;


// ZembraMain's body; 0 in every case.
int RunZembraMain(void* instance);
// RelaunchZembraWithNewCommandLineIfNeeded's body: starts the stored
// relaunch command line, without "ZEMBRA_VERSION" in its environment.
int RelaunchIfNeeded();

// Asks the system (logind) to power the machine off.
void ShutdownWindows();

// Tests.
void SetCommandLineForTesting(const CommandLine* command_line);
void SetRelaunchProgramForTesting(const std::string& program);
void SetShutdownForTesting(void (*shutdown)());
void SetLocaleFolderForTesting(const std::string& folder);
void ReleaseSingleInstanceLockForTesting();
// The stored relaunch command line's argument vector; empty when none.
std::vector<std::string> RelaunchArgvForTesting();
