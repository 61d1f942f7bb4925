// What the statistics plugin holds once for the whole module: the network
// proxy service whose channels carry the binary reports (null when the host
// has none), the peer identity text every binary report names, and the
// secure-statistics switch that makes the track channel connect with TLS.
//
// The plugin entry fills the holders in its Init and empties them in its
// Uninit; tests set them directly.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>

#include "platform/com/com.h"

struct INetworkProxy;

namespace stat_service {

// A new reference to the held service, or null.
platform::com_ptr<INetworkProxy> network_proxy();
// Holds `service` (one reference of its own; null releases).
void set_network_proxy(INetworkProxy* service);

std::string peer_identity();
void set_peer_identity(const std::string& text);

// Off when the module starts; on from the first track batch on.
bool secure_statistics();
void set_secure_statistics(bool on);

}  // namespace stat_service
