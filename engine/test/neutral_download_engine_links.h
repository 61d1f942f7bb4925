// neutral_download_engine_links_rest<Base>: the neutral answers of the
// download queue's and handler's links (neutral_download_queue_links,
// neutral_download_handler_links) for the members the engine's
// download_engine_links leaves to the assembly, so that a test of the
// engine's class can make one:
// neutral_download_engine_links_rest<download_engine_links>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/download/download_engine_links.h"

namespace engine {

namespace engine_test {

template <class Base>
class neutral_download_engine_links_rest : public Base {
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
  void count_files_to_download(int) override {}
  void count_finished_download() override {}
  void record_download_failure(int, const std::string&) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
};

}  // namespace engine_test

}  // namespace engine
