// neutral_download_queue_links: the download queue's links while none are
// set (a queue of its own in a test, the engine's before the sync thread's
// start hook): every notice goes nowhere, the handler refuses every file and
// reports no progress, no cache takes or gives a file, no local check is
// taken.
//
// neutral_download_queue_rest<Base> gives the same answers for the members
// the engine's download_engine_links leaves to the assembly, so that a test
// of the engine's class can complete it (with the handler's rest:
// engine/test/neutral_download_engine_links.h).
//
// The one body of these answers: the queue keeps one as its standalone links
// (download_task_manager.cpp), and the engine's test kit hands the classes
// to tests (engine/test/neutral_download_queue_links.h), whose doubles
// derive from them. The engine's links derive from the pure
// download_queue_links, never from these classes
// (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/download/download_queue_links.h"

namespace engine {

template <class Base>
class neutral_download_queue_rest : public Base {
 public:
  using Base::Base;

  void request_path_tree(const server_path&) override {}
  void show_tip(uint32_t, const server_path&) override {}
  void notify_upload_space_restored() override {}
  void report_no_room(const server_path&, uint64_t, uint64_t, uint64_t)
      override {}
  uint64_t free_space(const local_path&) override { return UINT64_MAX; }
  void record_history(const server_path&,
                      uint32_t,
                      bool,
                      const local_path&) override {}
  void notify_downloads_finished(const server_path&,
                                 uint32_t,
                                 uint32_t,
                                 const local_path&) override {}
  void clean_cache_folder() override {}
  void clean_cache_folder_keeping(const local_path&,
                                  const std::set<std::string>&) override {}
  bool cache_folder_holds_leftovers(const local_path&) override {
    return false;
  }
  void record_history_entries(const std::vector<file_journal_entry>&,
                              uint32_t,
                              const std::vector<local_path>&) override {}
  void notify_file_transfer_completed(
      const std::vector<dl_completion_record>&) override {}
  void show_lan_tip() override {}
  bool move_to_cache(const local_path&, const std::string&) override {
    return false;
  }
  local_path find_deleted_cached_file(const std::string&) override {
    return local_path();
  }
  bool in_cloud_cache(const local_path&) override { return false; }
  local_path find_cloud_cached_file(const std::string&,
                                    const std::u16string&) override {
    return local_path();
  }
  void open_downloaded_file(const server_path&,
                            const local_path&,
                            uint8_t,
                            bool) override {}
  void drop_pending_path(const server_path&) override {}
  void drop_adopted_upload(const server_path&,
                           const std::string& /*content*/) override {}
  void renamed_aside(const local_path& /*from*/,
                     const local_path& /*to*/) override {}
  bool store_block_signatures(const local_path&,
                              const dl_file_item::hash_info&) override {
    return false;
  }
  void delete_cloud_info(const std::string&) override {}
  bool add_check_job(const local_check_job&) override { return false; }
};

class neutral_download_queue_links
    : public neutral_download_queue_rest<download_queue_links> {
 public:
  void report_download_event() override {}
  void rebuild_status() override {}
  void update_icon_state(const server_path&, uint32_t) override {}
  bool add_file(const dl_file_item&, uint8_t, const server_path&) override {
    return false;
  }
  void add_batch(batch_tiny_dl_item*) override {}
  void cancel_file(const server_path&, bool) override {}
  void clear_handler() override {}
  bool get_progress(const std::string&, uint64_t*, int64_t*) override {
    return false;
  }
  uint64_t total_download_speed() override { return 0; }
  void post_download_message(int) override {}
  std::u16string load_string(uint32_t) override { return std::u16string(); }
  std::u16string computer_name() override { return std::u16string(); }
};

}  // namespace engine
