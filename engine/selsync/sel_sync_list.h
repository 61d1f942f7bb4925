// The folder tree of the client's selective-sync window, as the engine
// builds it and OnGetSelSyncList hands it over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// One node of the folder tree sent to the client's selective-sync window.
struct sel_sync_item {
  uint32_t id = 0;
  uint32_t parent_id = 0;
  std::u16string name;
  uint8_t selected = 1;

  friend bool operator==(const sel_sync_item&, const sel_sync_item&) = default;
};

}  // namespace engine

// The list OnGetSelSyncList hands the client, by pointer, valid during the
// call; the event carries no list when the tree could not be read.
struct sel_sync_list {
  std::vector<engine::sel_sync_item> items;
};
