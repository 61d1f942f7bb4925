// Selective sync's list text and path operations on any text: the stored
// list as the engine's own parser reads it, the containment test, the order
// and the top-most reduction of server paths (which come from the service),
// the difference of two selections and the folder tree built from them.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/content_manager/journal_paths.h"
#include "engine/selsync/cloud_oper.h"
#include "fuzz/fuzz_input.h"
#include "platform/text/utf.h"

using engine::cloud_oper;
using engine::path_list;
using engine::sel_sync;
using engine::sel_sync_item;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const std::u16string text = platform::utf8_to_utf16(in.rest());

  path_list list;
  sel_sync::parse_path_list(text, &list);
  for (const std::u16string& p : list) {
    FUZZ_CHECK(!p.empty());
    FUZZ_CHECK(p.find(u'|') == std::u16string::npos);
    // A folder holds itself; a path never lies under itself.
    FUZZ_CHECK(sel_sync::path_in_folder(p, p));
    FUZZ_CHECK(!sel_sync::lies_under(p, p));
    FUZZ_CHECK(!sel_sync::path_order_less(p, p));
  }
  std::string joined;
  sel_sync::join_path_list(list, &joined);
  path_list again;
  sel_sync::parse_path_list(platform::utf8_to_utf16(joined), &again);
  FUZZ_CHECK(again.size() == list.size());

  // The reduction keeps its entries in order and, for server paths as the
  // service names them, none below another kept one.
  path_list top = list;
  sel_sync::normalize_list(&top);
  FUZZ_CHECK(top.size() <= list.size());
  bool server_paths = true;
  for (const std::u16string& p : top)
    server_paths = server_paths && engine::is_valid_server_path(p);
  for (size_t i = 0; i < top.size(); ++i) {
    if (i > 0)
      FUZZ_CHECK(!sel_sync::path_order_less(top[i], top[i - 1]));
    for (size_t j = 0; server_paths && j < top.size(); ++j)
      FUZZ_CHECK(!sel_sync::lies_under(top[i], top[j]));
  }

  // The difference only removes.
  path_list added(list.begin(), list.begin() + list.size() / 2);
  path_list removed(list.begin() + list.size() / 2, list.end());
  const size_t before = added.size() + removed.size();
  sel_sync::diff_ignore_lists(&added, &removed);
  FUZZ_CHECK(added.size() + removed.size() <= before);

  // Every node of the tree names an earlier node as its parent.
  cloud_oper oper;
  oper.set_full_cloud(false);
  std::vector<sel_sync_item> items;
  path_list paths = list;
  oper.build_tree_list(&paths, &items, true);
  FUZZ_CHECK(!items.empty() && items[0].id == 0);
  for (size_t i = 1; i < items.size(); ++i) {
    FUZZ_CHECK(items[i].id == i);
    FUZZ_CHECK(items[i].parent_id < items[i].id);
  }
  return 0;
}
