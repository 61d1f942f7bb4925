// The network-proxy service of the outside plugin hopwire, as the engine
// calls it: it is handed the proxy record whenever the user's proxy setting
// changes. The host normally has no such service; its absence changes
// nothing.
#pragma once

#include "interfaces/framework.h"

constexpr GUID SID_NetworkProxy =
    platform::guid("{56859D2F-D56B-439A-BD79-6211C333D05B}");

// Only slot 5 is called by this project; 3 and 4 keep the table's order.
struct INetworkProxy : IUnknown {
  virtual HRESULT Reserved3() = 0;                     // 3
  virtual HRESULT Reserved4() = 0;                     // 4
  virtual HRESULT SetProxy(proxy_record* record) = 0;  // 5
};
