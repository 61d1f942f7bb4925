// neutral_tree_links: the dispatcher's tree links with nothing around them, as
// the part keeps them when it stands alone
// (engine/dispatcher/neutral_tree_links.h, the one body of these answers). A
// double derives from it and overrides what its test looks at.
#pragma once

#include "engine/dispatcher/neutral_tree_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_tree_links;

}  // namespace engine_test

}  // namespace engine
