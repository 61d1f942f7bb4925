// Interfaces of the notifications service (the module `notifications`): the
// service the client advises its sink on, and the events it raises.
//
// Published with the host under the service GUID SID_Notifications (equal to
// the interface's IID); the host's service table names the module, so a
// query loads it on demand. Every slot answers S_OK except Advise and
// Unadvise (E_UNEXPECTED for a sink already advised or not advised).
// Narrow texts are taken up to their terminating zero (the length arguments
// are not read).
//
// Thread-safety: the slots may be called from any thread; events are raised
// on the service's own (frame) thread.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/com.h"

struct INotificationsEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{4FE1FDE5-9F43-4B03-8A1B-C46308B47E2C}");
  // "|config_path = " followed by the folder of the message files, after
  // the service wrote (or tried to write) them.
  virtual HRESULT OnNotificationsReady(BSTR text) = 0;  // 3
  // (0, upload, download) after an incremental-data reply; (code, 0, 0) on
  // failure.
  virtual HRESULT OnGetIncrementalData(int32_t code,
                                       int32_t upload,
                                       int32_t download) = 0;  // 4
};

struct INotifications : IUnknown {
  static constexpr GUID iid =
      platform::guid("{0A0646D1-D8FD-4CD4-B97B-567062D4955D}");
  virtual HRESULT Advise(INotificationsEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(INotificationsEvents* sink) = 0;  // 4
  virtual HRESULT SetUserInfo(int32_t user_id_length,
                              const char* user_id,
                              int32_t second_length,
                              const char* second,
                              BSTR folder) = 0;  // 5
  virtual HRESULT Reserved() = 0;                // 6
  virtual HRESULT Start() = 0;                   // 7
  virtual HRESULT FetchNotification(int32_t type_length,
                                    const char* type,
                                    uint32_t id_low,
                                    uint32_t id_high) = 0;  // 8
  virtual HRESULT SetServer(int32_t host_length,
                            const char* host,
                            int32_t port) = 0;  // 9
};

constexpr GUID SID_Notifications = INotifications::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_NotificationsPlugin =
    platform::guid("{9346072D-1CB2-4682-AE01-B18BF03BFA6C}");
