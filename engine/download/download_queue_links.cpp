/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "engine/download/download_queue_links.h"

namespace engine {

download_queue_links::~download_queue_links() = default;

}  // namespace engine
