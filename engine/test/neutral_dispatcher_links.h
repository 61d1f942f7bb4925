// neutral_dispatcher_links: the sync dispatcher's links with nothing around it,
// as the part keeps them when it stands alone
// (engine/dispatcher/neutral_dispatcher_links.h, the one body of these
// answers). A double derives from it and overrides what its test looks at.
#pragma once

#include "engine/dispatcher/neutral_dispatcher_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_dispatcher_links;

}  // namespace engine_test

}  // namespace engine
