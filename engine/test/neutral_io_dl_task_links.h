// neutral_io_dl_task_links: the download manager's links with nothing around
// it, as the part keeps them when it stands alone
// (engine/download/neutral_io_dl_task_links.h, the one body of these answers).
// A double derives from it and overrides what its test looks at.
#pragma once

#include "engine/download/neutral_io_dl_task_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_io_dl_task_links;

}  // namespace engine_test

}  // namespace engine
