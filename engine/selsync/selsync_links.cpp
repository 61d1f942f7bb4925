/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "engine/selsync/selsync_links.h"

namespace engine {

selsync_links::~selsync_links() = default;

}  // namespace engine
