/*
 * Holds the links interface's only non-pure member, its destructor.
 */
#include "engine/database/database_sync_links.h"

namespace engine {

// Every derived object's destruction runs this, so it needs a body.
database_sync_links::~database_sync_links() = default;

}  // namespace engine
