// neutral_selsync_links: selective sync's links with nothing around them, as
// the part keeps them when it stands alone
// (engine/selsync/neutral_selsync_links.h, the one body of these answers). A
// double derives from it and overrides what its test looks at.
#pragma once

#include "engine/selsync/neutral_selsync_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_selsync_links;

}  // namespace engine_test

}  // namespace engine
