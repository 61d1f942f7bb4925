/*
 * Returns a function-local static on each call, built by whichever caller comes first.
 */
#include "engine/content_manager/standalone_file_change_links.h"

#include "engine/content_manager/neutral_file_change_links.h"

namespace engine {

file_change_links& standalone_file_change_links() {
  static neutral_file_change_links links;
  return links;
}

}  // namespace engine
