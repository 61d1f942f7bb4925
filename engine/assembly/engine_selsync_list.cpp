// The folder tree for the client's selective-sync window, raised as
// IPlexaEvents::OnGetSelSyncList: the entries are laid out as sel_sync_list
// (interfaces/plexa.h) for the event's duration. An empty tree is a listing
// that failed: the event then carries no list.
#include <vector>

#include "engine/assembly/engine_selsync_links.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/selsync/sel_sync.h"
#include "interfaces/plexa.h"

namespace engine {

void engine_selsync_links::fire_sel_sync_list(
    const std::vector<sel_sync_item>& items) {
  CPlexa* facade = sync_dispatcher::GetInstance()->facade();
  if (!facade)
    return;
  if (items.empty()) {
    facade->Fire_OnGetSelSyncList(nullptr);
    return;
  }
  std::vector<sel_sync_entry> entries;
  entries.reserve(items.size());
  for (const sel_sync_item& item : items) {
    entries.push_back({item.id, item.parent_id, item.name.c_str(),
                       static_cast<uint32_t>(item.name.size()),
                       item.selected});
  }
  sel_sync_list list{static_cast<uint32_t>(entries.size()), entries.data()};
  facade->Fire_OnGetSelSyncList(&list);
}

}  // namespace engine
