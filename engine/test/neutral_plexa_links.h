// neutral_plexa_links: the engine object's links with nothing around it, as the
// part keeps them when it stands alone (engine/facade/neutral_plexa_links.h,
// the one body of these answers). A double derives from it and overrides what
// its test looks at.
#pragma once

#include "engine/facade/neutral_plexa_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_plexa_links;
using engine::neutral_plexa_links_beyond_dispatcher;

}  // namespace engine_test

}  // namespace engine
