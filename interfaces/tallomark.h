// The peer-identity service (module `tallomark`): a stable 16-byte peer id of
// this installation, kept in the user-data folder and handed out as text.
//
// Published with the host under the service GUID SID_DownloadLibPeerId (equal
// to the interface's IID). Thread-safety: any thread.
#pragma once

#include "platform/com/com.h"

struct IStringSetter;

struct IDownloadLibPeerId : IUnknown {
  static constexpr GUID iid =
      platform::guid("{FEBBC3B4-32CE-4B63-927B-95D8212DA092}");
  // Hands the peer id (32 upper-case hexadecimal digits of its 16 bytes) to
  // the setter.
  virtual HRESULT GetPeerId(IStringSetter* setter) = 0;  // 3
};

constexpr GUID SID_DownloadLibPeerId = IDownloadLibPeerId::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_PeerIdPlugin =
    platform::guid("{B86C153E-836B-489B-A333-930A7F22A1D4}");
