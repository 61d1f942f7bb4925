// neutral_download_queue_links: the download queue's links with nothing around
// it, as the part keeps them when it stands alone
// (engine/download/neutral_download_queue_links.h, the one body of these
// answers). A double derives from it and overrides what its test looks at.
#pragma once

#include "engine/download/neutral_download_queue_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_download_queue_links;
using engine::neutral_download_queue_rest;

}  // namespace engine_test

}  // namespace engine
