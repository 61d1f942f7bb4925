// The one place that joins the model to the windows: what the layers below
// the app ask of the layers above them, installed at start-up
// (RunZembraMain) before any of it is asked. The client's test grounds
// install the same.
//
//   InstallClientLinks();  // by the process object's constructor
//   InstallKitHooks();     // the kit's analytics report through the reporter
//
// Thread-safety: the UI thread, before the engine's events start.
#pragma once

// Installs every link the model and the browser's data side call (the
// profile's preference registrars, ...); again is harmless.
void InstallClientLinks();

// Makes the UI kit's analytics hooks (list headers and the like) report
// through the analytics reporter (zembra_task_statistic); the other hooks
// stay as they are.
void InstallKitHooks();
