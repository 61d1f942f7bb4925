// neutral_usb_import_links: the photo import's links with nothing around it, as
// the part keeps them when it stands alone
// (engine/usb_import/neutral_usb_import_links.h, the one body of these
// answers). A double derives from it and overrides what its test looks at.
#pragma once

#include "engine/usb_import/neutral_usb_import_links.h"

namespace engine {

namespace engine_test {

using engine::neutral_usb_import_links;

}  // namespace engine_test

}  // namespace engine
