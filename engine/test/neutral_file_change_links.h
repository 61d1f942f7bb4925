// neutral_file_change_links: the hashing pool's and the file change manager's
// links with nothing around them, as the part keeps them when it stands alone
// (engine/content_manager/neutral_file_change_links.h, the one body of these
// answers). A double derives from it and overrides what its test looks at.
#pragma once

#include "engine/content_manager/neutral_file_change_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_file_change_links;

}  // namespace engine_test

}  // namespace engine
