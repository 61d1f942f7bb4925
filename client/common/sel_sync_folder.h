// One entry of a selective-sync folder list, as the engine lists a folder
// tree: ids by position (0 the root), each child's id above its parent's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SelSyncFolderItem {
  int64_t id = 0;
  int64_t parent_id = 0;
  std::u16string name;
  bool checked = false;  // synchronised (not excluded)
};
using SelSyncFolderList = std::vector<SelSyncFolderItem>;
