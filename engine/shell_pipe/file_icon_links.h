// file_icon_links: what the pipe server (FileIcon) asks of the rest of the
// engine, and what it hands on to the sync thread.
//
// The answers are read on the pipe server's worker thread: implementations
// take their own locks (the engine preferences, selective sync). The
// notices must not run the engine's work on the caller's thread: the
// engine's implementation posts each to the sync thread, where the
// dispatcher raises the client's events (share-folder decision, tips, icon
// changes).
//
// Every member is pure: the running engine's links (engine/assembly/
// engine_file_icon_links.h) answer each, and a test gives its own.
//
// Thread-safety: every member is called on the pipe server's worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

class file_icon_links {
 public:
  virtual ~file_icon_links();

  // The sync root from the engine preferences, as a local path ("/home/u/
  // Sync"); false while none is set.
  virtual bool get_zembra_path(std::u16string* out) = 0;
  // The signed-in account's user id and the login text of its last sign-in
  // by token, as stored.
  virtual bool get_account(uint64_t* user_id, std::string* login_text) = 0;
  // Selective sync is in force and keeps `path` (a folder when `is_dir`;
  // for a file, its folder) off the disk.
  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;
  // The service's web site host, sent back for the share-folder command.
  virtual std::u16string web_site_host() = 0;

  // The share-folder command (sync_dispatcher::notify_click_share_dir).
  virtual void notify_click_share_dir(server_path path) = 0;
  // A context-menu command passed to the client as a tip of `kind` with the
  // command's text as title and the path as sent (sync_dispatcher::PostATip).
  virtual void post_tip(int32_t kind,
                        std::u16string title,
                        std::u16string text) = 0;
  // The paths whose overlay state was set in one batch, in the order they
  // were queued (sync_dispatcher::notify_icon_changed).
  virtual void notify_icon_changed(std::vector<server_path> paths) = 0;
};

}  // namespace engine
