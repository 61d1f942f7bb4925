// The dispatcher's separate notice of a refused selective-sync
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

}  // namespace engine
