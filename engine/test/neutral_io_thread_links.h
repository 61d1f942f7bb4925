// neutral_io_thread_links: the network command object's links with nothing
// around it, as the part keeps them when it stands alone
// (engine/network/neutral_io_thread_links.h, the one body of these answers). A
// double derives from it and overrides what its test looks at.
#pragma once

#include "engine/network/neutral_io_thread_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_io_thread_links;

}  // namespace engine_test

}  // namespace engine
