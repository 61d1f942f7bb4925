/*
 * Defines the interface's only non-pure member, the destructor derived objects need.
 */
#include "engine/content_manager/journal_ops_links.h"

namespace engine {

journal_ops_links::~journal_ops_links() = default;

}  // namespace engine
