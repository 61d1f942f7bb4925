// engine_plexa_links: the engine object's links as the running engine
// installs them: the dispatcher's share (dispatcher_plexa_links) plus the
// sign-in completion, resuming, the start of the sync, the sync root and
// the preference reads the client asks for at once.
//
// The sync thread's start hook joins the sync-thread parts (the dispatcher's
// links, the download queue's and handler's) before the dispatcher starts;
// its end hook lets them go after the dispatcher stops.
//
// Thread-safety: as plexa_links says for each member.
#pragma once

#include <memory>

#include "engine/dispatcher/dispatcher_plexa_links.h"

namespace engine {

class dispatcher_links;
class download_engine_links;
class engine_local_sync;
class engine_pref_store;
class engine_tree_links;
class engine_update_links;
class engine_file_change_links;
class engine_upload_links;

class engine_plexa_links : public dispatcher_plexa_links {
 public:
  engine_plexa_links(engine_pref_store* pref, dispatcher_links* dispatcher);
  ~engine_plexa_links() override;

  void dispatcher_start() override;
  void dispatcher_stop() override;

  void wake_login() override;
  void resume_sync() override;
  void start_sync() override;
  void set_sync_root(const std::u16string& root) override;
  void close_pref_db() override;
  bool get_upsec(std::string* out) override;
  bool get_zembra_path(std::u16string* out) override;
  void post_banner_request() override;

  // --- Stores (joined; engine_local_sync.h): the opened-copies store the
  // scan reads, and the client's CloseDB(1) ---
  void dbclick_set_folder(const std::u16string& folder) override;
  void close_sync_db() override;
  void close_history_db() override;
  // --- end of stores ---

  // --- Transfer queues (engine_plexa_links_transfers.cpp): the client's
  // cancels and upload question; what comes from the client's threads is
  // posted to the sync thread ---
  void reset_file_info() override;
  void check_upload_queue() override;
  bool upload_pending() override;
  void remove_upload_path(const server_path& path, bool restart) override;
  void refresh_path_icon(const server_path& path) override;
  void cancel_download(const server_path& path) override;
  void clear_pending_download(const server_path& path) override;
  // --- end of transfer queues ---

 private:
  engine_pref_store* pref_;
  std::unique_ptr<engine_tree_links> tree_;
  std::unique_ptr<engine_update_links> updates_;
  dispatcher_links* dispatcher_;
  // Made on the sync thread when it starts: the download queue and handler
  // are that thread's singletons, torn down with the engine's other ones.
  std::unique_ptr<download_engine_links> downloads_;
  // The local side of the dispatcher's links (null when they are not the
  // engine's own).
  engine_local_sync* local_ = nullptr;
  // --- Local changes into the upload dispatcher (joined): made and let go
  // with the sync thread, as the download links ---
  std::unique_ptr<engine_file_change_links> file_changes_;
  std::unique_ptr<engine_upload_links> uploads_;
  // --- end of local changes into the upload dispatcher ---
};

}  // namespace engine
