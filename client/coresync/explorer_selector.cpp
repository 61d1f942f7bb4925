/*
 * Checks that a path exists, then leaves the showing to the finder link.
 */
#include "client/coresync/explorer_selector.h"

#include "client/coresync/finder_link.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

class ExplorerSelector {};

ExplorerSelector* get_explorer_selector() {
  // No destructor runs at exit, so the pointer stays valid during static teardown.
  static ExplorerSelector* selector = new ExplorerSelector();
  return selector;
}

void show_in_explorer(ExplorerSelector* selector, const std::u16string& path) {
  // Returns silently, so the caller cannot tell that nothing was shown.
  if (!selector || path.empty() ||
      !platform::path_exists(platform::utf16_to_utf8(path)))
    return;
  GetFinderLink()->ShowInExplorer(path);
}
