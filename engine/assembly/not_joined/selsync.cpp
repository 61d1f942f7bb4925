// Seams that wait for selective sync's selection changes (the client's new
// selection applied, folders made cloud-only or local again, the selection
// window's folder listing), for the dispatcher's route of selective-sync
// tree replies and for the layout of the client's folder-tree event: until they
// are in the engine the client's selection requests get no answer. Each method
// logs once, then gives its interface's neutral answer.
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/not_joined/not_joined.h"

#include <utility>
#include <vector>

namespace engine {

namespace {
constexpr char kModule[] = "selsync";
}  // namespace

void engine_plexa_links::get_sel_sync_path_list(const std::u16string& folder,
                                                uint32_t mode) {
  not_joined(kModule, "plexa_links::get_sel_sync_path_list");
  plexa_links::get_sel_sync_path_list(folder, mode);
}

void engine_plexa_links::set_sel_sync(int32_t value,
                                      std::vector<std::u16string> folders) {
  not_joined(kModule, "plexa_links::set_sel_sync");
  plexa_links::set_sel_sync(value, std::move(folders));
}

// Selective sync's listing (type 0) refused by the server.
void engine_tree_links::listing_refused(uint8_t result) {
  not_joined(kModule, "tree_links::listing_refused");
  tree_links::listing_refused(result);
}

// The re-download queue's tree requests: the dispatcher has no route of a
// selective-sync tree reply back to the queue yet, so nothing is sent and
// the queue waits.
bool engine_selsync_links::request_redownload_tree(const server_path& folder,
                                                   uint8_t tag) {
  not_joined(kModule, "selsync_links::request_redownload_tree");
  return selsync_links::request_redownload_tree(folder, tag);
}

void engine_selsync_links::cancel_redownload_tree() {
  not_joined(kModule, "selsync_links::cancel_redownload_tree");
  selsync_links::cancel_redownload_tree();
}

// The folder tree for the client's selection window: the event's list type
// (sel_sync_list, interfaces/plexa.h) has no layout shared with the client
// yet.
void engine_selsync_links::fire_sel_sync_list(
    const std::vector<sel_sync_item>& items) {
  not_joined(kModule, "selsync_links::fire_sel_sync_list");
  selsync_links::fire_sel_sync_list(items);
}

}  // namespace engine
