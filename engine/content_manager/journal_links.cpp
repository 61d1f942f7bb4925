/*
 * Defines the virtual destructor of the journal's callback interface out of line.
 */
#include "engine/content_manager/journal_links.h"

namespace engine {

journal_links::~journal_links() = default;

}  // namespace engine
