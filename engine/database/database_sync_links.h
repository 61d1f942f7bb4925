// database_sync_links: what the engine's database access object (DatabaseSync)
// asks of, and tells, the engine parts around it: selective sync and the
// cloud-file operations (which hand over and save their lists while the sync
// databases open), the USB import manager (its maps and its event raiser)
// and the file journal.
//
// DatabaseSync holds one pointer to a links object (DatabaseSync::set_links).
// Every member is pure: the running engine's object (engine/assembly/
// engine_selsync_links.h) answers each. Until one is set, DatabaseSync
// stands alone (database_sync.cpp): no selective-sync step runs, the import
// event goes nowhere, the import manager's maps are empty, and the journal
// is the engine's journal singleton.
//
// Thread-safety: DatabaseSync calls the selective-sync and import members on
// the thread that opens the sync databases (the sync thread) with its own
// store lock held, so an override may call DatabaseSync back from that
// thread, but must not wait for another thread that uses DatabaseSync.
// journal() may be called from any thread.
#pragma once

#include <map>
#include <string>

#include "engine/database/import_file_item.h"

namespace engine {

class comp_tree;

class database_sync_links {
 public:
  virtual ~database_sync_links();

  // The two selective-sync objects: the cloud-file operations (`cloud_oper`)
  // and selective sync itself (`sel_sync`).
  enum class selsync_object { cloud_oper, sel_sync };

  // take_pref_lists of the object: takes over the selective-sync lists that
  // the preference database of earlier generations still holds.
  virtual void take_pref_lists(selsync_object object) = 0;
  // cloud_oper::commit_selective_sync_state: saves its ignore list and its
  // to-update list through DatabaseSync.
  virtual void commit_selective_sync_state() = 0;
  // cloud_oper::apply_full_cloud: hands over the account's full-cloud flag.
  virtual void apply_full_cloud(bool full_cloud) = 0;
  // sel_sync::save_lists_if_pending: saves its lists when a save is pending.
  virtual void save_lists_if_pending() = 0;

  // The USB import service raises IUsbImportEvents::OnImportDirectoryChanged
  // with the server path of the folder that receives imported photos.
  virtual void import_directory_changed(const std::u16string& path) = 0;
  // sync_usb_info_mgr: replace its map of imported items by device hash with
  // a copy of `items`.
  virtual void set_imported_by_device_hash(
      const std::map<std::string, import_file_item>& items) = 0;
  // sync_usb_info_mgr: replace *out with a copy of its map of the items
  // known from the server.
  virtual void copy_server_items(
      std::map<std::string, import_file_item>* out) = 0;

  // The file journal the hash lookups and the old-journal migration use.
  virtual comp_tree* journal() = 0;
};

}  // namespace engine
