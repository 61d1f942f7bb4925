// engine_selsync_links: selective sync's links in the running engine.
//
// engine_selsync_links (selsync_links) gives the engine's cloud_oper the
// preference store's lists of earlier generations (engine_pref_store), the
// journal's forgetting with the overlays' refresh, the analytics event
// "E1133" and the client's selective-sync list event through the
// dispatcher. engine_selsync_db_links (database_sync_links) is DatabaseSync's
// side: while the sync databases open it has cloud_oper take over the
// legacy lists, write its lists back and take the full-cloud flag.
//
// Both are made and installed on the sync thread by its start hook
// (engine_plexa_links::dispatcher_start) and removed by its end hook.
//
// Thread-safety: as their base classes.
#pragma once

#include <vector>

#include "engine/database/database_sync_links.h"
#include "engine/selsync/selsync_links.h"

namespace engine {

class engine_pref_store;

class engine_selsync_links : public selsync_links {
 public:
  explicit engine_selsync_links(engine_pref_store* pref) : pref_(pref) {}

  void take_legacy_lists(std::vector<std::u16string>* ignore_list,
                         std::vector<std::u16string>* to_update_list) override;
  void clear_legacy_lists() override;
  void forget_journal_paths(const std::vector<server_path>& paths) override;
  void update_icon_state(const file_journal_entry& entry,
                         uint8_t bits) override;
  void report_sel_sync_used() override;
  // Not joined yet (engine/assembly/not_joined/selsync.cpp): the
  // dispatcher routes no tree reply back to the re-download queue, and the
  // client's folder-tree event has no shared layout.
  bool request_redownload_tree(const server_path& folder, uint8_t tag) override;
  void cancel_redownload_tree() override;
  void fire_sel_sync_list(const std::vector<sel_sync_item>& items) override;
  std::u16string locale_text(int32_t id) override;

 private:
  engine_pref_store* const pref_;
};

class engine_selsync_db_links : public database_sync_links {
 public:
  void take_pref_lists(selsync_object object) override;
  void commit_selective_sync_state() override;
  void apply_full_cloud(bool full_cloud) override;
};

}  // namespace engine
