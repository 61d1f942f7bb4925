/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "engine/dispatcher/dispatcher_links.h"

namespace engine {

dispatcher_links::~dispatcher_links() = default;

}  // namespace engine
