/*
 * Defines the links interface's one non-pure virtual, its destructor, out of line.
 */
#include "engine/upload/upload_dispatcher_links.h"

namespace engine {

upload_dispatcher_links::~upload_dispatcher_links() = default;

}  // namespace engine
