// The web requests' receivers whose owners are not in the engine yet: each
// logs through not_joined() once and drops what it is given. The network
// command object's links hand them to the request handlers in place of a
// null receiver, so a reply that reaches them is never dropped silently.
//
// Thread-safety: any thread (they keep no state).
#pragma once

#include "engine/web/web_links.h"

namespace engine {

// The cloud-file operations' renamed folders (not_joined/cloud_operations.cpp).
rename_bookkeeping& not_joined_renames();

}  // namespace engine
