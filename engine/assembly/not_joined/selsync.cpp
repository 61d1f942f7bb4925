// Seams of selective sync that wait for the layout of the client's
// folder-tree event, and the dispatcher's separate notice of a refused
// listing (the refusal reaches selective sync as a failed result through
// tree_links::selsync_tree_result already). Each method logs once, then
// gives its interface's neutral answer.
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/not_joined/not_joined.h"

#include <vector>

namespace engine {

namespace {
constexpr char kModule[] = "selsync";
}  // namespace

// Selective sync's listing (type 0) refused by the server.
void engine_tree_links::listing_refused(uint8_t result) {
  not_joined(kModule, "tree_links::listing_refused");
  tree_links::listing_refused(result);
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
