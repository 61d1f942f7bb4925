// The client's quit as the account model, the engine's sink and the
// windows ask for it, and the flags the start-up and shut-down
// (client/app/zembra_main.h) read once the UI loop ended.
//
//   g_restart_requested = true;   // an account change needs a new process
//   RequestQuit();                // the engine stops its tasks, then
//   OnQuitReady();                // (its answer) the session ends
//
// Thread-safety: the UI thread; OnQuitReady arrives as a task posted to UI.
#pragma once

#include <string>

// Set by the account model when an account change needs a fresh process.
extern bool g_restart_requested;
// Set by RequestQuit until OnQuitReady ran.
extern bool g_quit_requested;
// Set by the tray's "shut down after sync".
extern bool g_shutdown_after_sync;

// Asks the engine to stop its tasks so that the client can quit; once until
// OnQuitReady ran. Without an engine the quit goes on at once.
void RequestQuit();
// The engine's tasks stopped: notifies NOTIFICATION_CLIENT_EXITING and ends
// the session (the UI loop ends once FILE ran what was queued).
void OnQuitReady();
// Ends every running launcher ("zembra" of the program folder) of this
// user, this process last (exit code 2) when it is one.
void KillLauncherProcesses();
// KillLauncherProcesses for the launchers of `folder`.
void KillLauncherProcessesIn(const std::string& folder);
