// neutral_cache_links: the caches' links with nothing around them, as the part
// keeps them when it stands alone (engine/caches/neutral_cache_links.h, the one
// body of these answers). A double derives from it and overrides what its test
// looks at.
#pragma once

#include "engine/caches/neutral_cache_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_cache_links;

}  // namespace engine_test

}  // namespace engine
