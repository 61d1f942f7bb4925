#include "engine/content_manager/file_change_links.h"

namespace engine {

file_change_links::~file_change_links() = default;

}  // namespace engine
