/*
 * Defines the destructor out of line, which anchors the class's vtable here.
 */
#include "engine/shell_pipe/file_icon_links.h"

namespace engine {

file_icon_links::~file_icon_links() = default;

}  // namespace engine
