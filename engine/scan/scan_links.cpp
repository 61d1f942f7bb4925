/*
 * Holds the interface's only out-of-line definition.
 */
#include "engine/scan/scan_links.h"

namespace engine {

// Being the key function, it emits the vtable here.
scan_links::~scan_links() = default;

}  // namespace engine
