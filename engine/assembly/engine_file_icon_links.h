// engine_file_icon_links: the pipe server's (FileIcon) links in the running
// engine. The answers come from the preference store (the sync root, the
// account's id and login text) and the settings (the web site host); the
// notices are posted to the sync thread, where the dispatcher raises the
// client's events. Selective sync's exclusions come from cloud_oper
// (engine_selsync_joins.cpp).
//
// Thread-safety: the pipe server's worker thread; the posted notices run on
// the sync thread.
#pragma once

#include <string>
#include <vector>

#include "engine/shell_pipe/file_icon_links.h"

namespace engine {

class engine_pref_store;

class engine_file_icon_links : public file_icon_links {
 public:
  explicit engine_file_icon_links(engine_pref_store* pref) : pref_(pref) {}

  bool get_zembra_path(std::u16string* out) override;
  bool get_account(uint64_t* user_id, std::string* login_text) override;
  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  // The setting "plexa" / "plexa_web_server".
  std::u16string web_site_host() override;

  void notify_click_share_dir(server_path path) override;
  void post_tip(int32_t kind,
                std::u16string title,
                std::u16string text) override;
  void notify_icon_changed(std::vector<server_path> paths) override;

 private:
  engine_pref_store* const pref_;
};

}  // namespace engine
