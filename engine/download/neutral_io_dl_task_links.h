// neutral_io_dl_task_links: the download manager's links while none are
// set: no task, no token, host, account or service, no LAN, and nothing
// posted.
//
// The one body of these answers: the manager keeps one as its standalone
// links (io_dl_task_mgr.cpp), and the engine's test kit hands the class to
// tests (engine/test/neutral_io_dl_task_links.h), whose doubles derive from
// it. The engine's links (io_dl_task_frame) derive from the pure
// io_dl_task_links, never from this class
// (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/download/io_dl_task_mgr.h"

namespace engine {

class neutral_io_dl_task_links : public io_dl_task_links {
 public:
  download_task* create_task() override { return nullptr; }
  bool has_token() override { return false; }
  std::string download_host() override { return std::string(); }
  dl_account account() override { return dl_account(); }
  std::string lan_base_for_kind(int) override { return std::string(); }
  local_path block_cache_folder() override { return local_path(); }
  bool get_token(std::string&) override { return false; }
  IP2sp* p2sp() override { return nullptr; }
  bool lan_active() override { return false; }
  void search_lan(const std::string&,
                  int64_t,
                  std::shared_ptr<lan_search_callback>,
                  uint32_t) override {}
  void fetch_block_list(const std::string&,
                        std::shared_ptr<block_list_callback>) override {}
  void post_refused(const std::string&, uint64_t) override {}
  void post_file_done(const server_path&) override {}
  void post_batch_reply(batch_tiny_dl_item*, void*, uint32_t) override {}
  void post_server_error(const std::string&, bool) override {}
  void post_restart(const std::string&, download_task*) override {}
  void release_gcid(const std::string&) override {}
  void downloads_stopped() override {}
  void run_progress_tick(bool) override {}
};

}  // namespace engine
