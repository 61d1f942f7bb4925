// The engine front end: the client's one holder of the host (surfload) and
// of the engine, photo-import and notifications services.
//
//   DownloadService* ds = DownloadService::GetInstance();
//   ds->Init();                       // start-up, UI thread
//   if (IPlexa2* engine = ds->plexa2()) engine->...;
//   ds->Uninit();                     // shut-down
//
// Init loads "surfload.so" by absolute path from the client library's
// folder, makes the host object, initialises it (the host loads the
// framework and the plugins of its folder and returns once they are
// loaded), watches the host's list of modules it could not load (each is
// said for the user, user_lines::Say), then asks it for the engine (IPlexa2), initialises the engine and
// attaches the engine sink, asks for the photo import (IUsbImport), attaches
// its sink and starts it, and asks for the notifications service and
// advises its sink on it. Each step runs only when the one before it
// succeeded; what was obtained stays. Uninit detaches and stops in the
// reverse order, ends the host and unloads it when its DllCanUnloadNow
// allows.
//
// The sinks are made by the makers installed with InstallEngineSinks (the
// client's are those of client/coresync/event_sinks.h, which the app
// installs at start-up, client/app/client_links.h); without one a service
// gets no sink, "not joined" in the log.
//
// The engine's journal runs on leveldb, whose default environment starts a
// thread that lives until the process ends: the front end touches it before
// loading the host, so the library stays loaded with this module whatever
// the host unloads.
//
// Thread-safety: the UI thread. The accessors are valid between Init and
// Uninit; before and after they answer null (a failed debug check).
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/module/module.h"

struct IDownloadLib;
struct INotifications;
struct INotificationsEvents;
struct IPlexa2;
struct IPlexaEvents;
struct ISetting;
struct ISettingEvents;
struct IUsbImport;
struct IUsbImportEvents;
template <class T>
class LazyInstance;

// The makers of the sinks Init attaches: each answers a new sink with one
// reference for the caller, or null.
struct EngineSinks {
  IPlexaEvents* (*make_engine_sink)() = nullptr;
  IUsbImportEvents* (*make_usb_import_sink)() = nullptr;
  INotificationsEvents* (*make_notifications_sink)() = nullptr;
};
// `sinks` are made from now on (empty: not joined again).
void InstallEngineSinks(EngineSinks sinks);

class DownloadService {
 public:
  static DownloadService* GetInstance();
  // Tests: GetInstance answers `fake` from now on (null: the real one).
  // Not owned.
  static void SetInstanceForTesting(DownloadService* fake);

  virtual bool Init();
  virtual bool Uninit();

  // The primary screen's size in pixels (0, 0 where there is none), told by
  // the app before Init: Init writes it to the host's settings ("env",
  // "screen_width" and "screen_height") before any module loads, and the
  // statistics' reports carry it from there.
  void SetScreenSize(int width, int height);

  IPlexa2* plexa2() const;
  INotifications* notifications() const;
  IUsbImport* usb_import() const;
  IDownloadLib* host() const;

  // DllGetClassObject of `module` for `clsid`, then a new instance answering
  // `iid` into *out; false (nothing in *out) when the module is null, has no
  // such export or makes no instance.
  static bool CreateHost(platform::module_handle module,
                         REFCLSID clsid,
                         REFIID iid,
                         void** out);

  // Tests: the folder surfload.so is loaded from (empty: the client
  // library's folder).
  static void SetHostFolderForTesting(const std::string& folder);

 protected:
  DownloadService();
  virtual ~DownloadService();

  platform::module_handle host_module_ = nullptr;
  IDownloadLib* host_ = nullptr;
  IPlexa2* plexa2_ = nullptr;
  INotifications* notifications_ = nullptr;
  IUsbImport* usb_import_ = nullptr;
  IPlexaEvents* sync_events_ = nullptr;
  INotificationsEvents* notify_observer_ = nullptr;
  IUsbImportEvents* usb_import_events_ = nullptr;
  ISetting* settings_ = nullptr;
  ISettingEvents* module_watch_ = nullptr;
  int screen_width_ = 0;
  int screen_height_ = 0;

 private:
  friend class LazyInstance<DownloadService>;
};
