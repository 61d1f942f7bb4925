// selsync_links: what selective sync (sel_sync, cloud_oper) asks of the
// engine parts around it: the database access object and the journal, the
// preference store's lists of earlier generations, the dispatcher's tree
// requests and notices, and the client's selective-sync event.
//
// sel_sync holds one pointer to a links object; until one is set it uses an
// object of this class itself, whose answers are the neutral ones written
// below. The engine's assembly derives from it (engine_selsync_links).
//
// Thread-safety: db() and journal() may be called from any thread; the
// rest on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

class DatabaseSync;
class comp_tree;
struct sel_sync_item;
struct file_journal_entry;

class selsync_links {
 public:
  virtual ~selsync_links();

  // The engine's singletons.
  virtual DatabaseSync* db();
  virtual comp_tree* journal();

  // The sync folder (the engine's process-wide one).
  virtual local_path sync_root();

  // The lists "pref.db" of an earlier generation still holds; neutral:
  // none. Then their emptying; neutral: nothing.
  virtual void take_legacy_lists(std::vector<std::u16string>* ignore_list,
                                 std::vector<std::u16string>* to_update_list);
  virtual void clear_legacy_lists();

  // Asks the server for the cloud tree of `folder` (tag 0: the re-download
  // queue; 1: the selection window's list). False when nothing was sent
  // (one request at a time). Neutral: false.
  virtual bool request_redownload_tree(const server_path& folder, uint8_t tag);
  virtual void cancel_redownload_tree();
  // Removes the journal records of `paths` and refreshes their overlays.
  // Neutral: the journal's records are deleted, nothing else.
  virtual void forget_journal_paths(const std::vector<server_path>& paths);
  // Recomputes the overlay state of the entry's path with `bits` added for
  // selective sync. Neutral: nothing.
  virtual void update_icon_state(const file_journal_entry& entry, uint8_t bits);
  // Analytics event "E1133". Neutral: nothing.
  virtual void report_sel_sync_used();
  // IPlexaEvents::OnGetSelSyncList. Neutral: nothing.
  virtual void fire_sel_sync_list(const std::vector<sel_sync_item>& items);
  // The locale text of `id`; neutral: empty.
  virtual std::u16string locale_text(int32_t id);
};

}  // namespace engine
