// Interfaces of the cloud statistics service (the module `cloudtally`).
//
// Published with the host under the service GUID SID_CloudStat (equal to
// the interface's IID); the host's table names the module, so a query loads
// it at once, and the table loads it by itself after its delay.
//
// Texts enter as (length, pointer) pairs and are read by their length only.
// Every slot answers S_OK; QueryUploadStat answers an empty text while the
// service has nothing to recommend.
//
// Thread-safety: the slots may be called from any thread.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

struct IStringSetter;

struct ICloudStat : IUnknown {
  static constexpr GUID iid =
      platform::guid("{807B1CD3-9260-43D7-B213-EFF3020D2F95}");
  // The upload server to use in place of `key` (the one in use; empty:
  // none), through the setter: `key` itself, another host, or an empty
  // text. The first call starts the measurements and answers empty.
  virtual HRESULT QueryUploadStat(int32_t key_length,
                                  const char* key,
                                  IStringSetter* setter) = 0;  // 3
  // A host name or dotted address to ping with the next probes and to
  // report once under "ping_login_stat".
  virtual HRESULT AddProbeHost(int32_t length, const char* text) = 0;  // 4
  // The same for a route trace, reported under "tracert_login_stat".
  virtual HRESULT AddProbeHost2(int32_t length, const char* text) = 0;  // 5
};

constexpr GUID SID_CloudStat = ICloudStat::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_CloudtallyPlugin =
    platform::guid("{9E910A6E-B661-4D47-BD6C-60559795EFFD}");
