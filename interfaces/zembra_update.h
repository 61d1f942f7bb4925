// Interfaces of the update service (the module `zembra_update`): the service
// object the client drives (IZembraUpdate) and the events it answers with
// (IZembraUpdateEvents).
//
// The client obtains the service from the host by its service GUID
// (SID_ZembraUpdate), hands it one sink with SetEvents, and starts an update
// run with StartUpdate: the running version (four dot-separated numbers) and
// the folder under which packages are kept. The service checks the update
// server's version list, downloads a newer package through the download
// service, verifies and unpacks it, and reports each stage as an event. At
// shut-down the client calls Stop, ClearEvents, then releases the service.
//
// Every method answers S_OK at once; a request the service cannot act on
// (a start while a run is under way, a restart with no download) is ignored.
//
// Argument forms: wide texts are NUL-terminated UTF-16, narrow texts
// NUL-terminated UTF-8, read during the call only. No C++ library object
// crosses this boundary.
//
// Thread-safety: the methods may be called from any thread (Stop waits for
// the service's frame thread, so a sink must not wait for a thread that
// calls Stop). Events are raised on the frame thread only, one at a time;
// once ClearEvents (or SetEvents with another sink) has returned, the old
// sink is never called again.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// interfaces/framework.h: the 788-byte proxy record.
struct proxy_record;

// The client's sink. Results are ignored.
// No identifier of this interface is fixed by the other side: the service
// never asks a sink for it, so this one is the project's own.
struct IZembraUpdateEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{B6F92D00-5B16-4E1E-8ACA-9AA28BD3C844}");
  // A start request was accepted.
  virtual HRESULT OnCheckingForUpdate() = 0;  // 3
  // A usable newer version: its name, a dot and its build number; force is
  // non-zero when it must be installed.
  virtual HRESULT OnUpdateAvailable(const char16_t* version,
                                    int32_t force) = 0;  // 4
  virtual HRESULT OnWaitingToDownload() = 0;             // 5
  // "..." when the download starts, then the progress text every second.
  virtual HRESULT OnDownloading(const char16_t* progress) = 0;  // 6
  // The run ended without a package: (1, 5) nothing to apply; (2, 4) the
  // check failed; (2, 6) the download stopped or failed; (2, 8) the package
  // failed verification; (2, 9) it could not be unpacked.
  virtual HRESULT OnComplete(int32_t stage, int32_t code) = 0;  // 7
  // The package was verified and unpacked; path is the first file or folder
  // taken from it. No OnComplete follows.
  virtual HRESULT OnPackageInfo(const char* version,
                                const char16_t* path,
                                int32_t force,
                                const char* package_url) = 0;  // 8
};

struct IZembraUpdate : IUnknown {
  static constexpr GUID iid =
      platform::guid("{1A15FB40-EDA9-484B-AA27-5E6B1CEAC0FB}");
  // Keeps one reference to the sink (replacing the one kept before).
  virtual HRESULT SetEvents(IZembraUpdateEvents* sink) = 0;  // 3
  // Drops the kept sink, whatever the argument.
  virtual HRESULT ClearEvents(IZembraUpdateEvents* sink) = 0;  // 4
  // Starts an update run. Only the running version and the base folder are
  // used; the program, the flag and the channel are carried along.
  virtual HRESULT StartUpdate(const char16_t* program,
                              const char16_t* running_version,
                              uint8_t flag,
                              const char16_t* channel,
                              const char16_t* base_folder) = 0;  // 5
  // Stops the package download; returns once the service has handled it.
  virtual HRESULT Stop() = 0;  // 6
  // Makes the proxy the process's (or, with a non-zero flag, the system's)
  // and restarts a package download under way.
  virtual HRESULT SetProxy(const proxy_record* proxy,
                           int32_t use_system_proxy) = 0;  // 7
  // Restarts a package download under way; the pointer is not looked at.
  virtual HRESULT Recheck(void* reserved) = 0;  // 8
};

constexpr GUID SID_ZembraUpdate = IZembraUpdate::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_ZembraUpdatePlugin =
    platform::guid("{A464204A-71B3-47DB-9B43-E5D252B165C7}");
