// neutral_download_handler_links: the download handler's links with nothing
// around it: message 104 goes to the network thread (io_thread::PostMessage,
// refused while there is none), no statistics are counted, the dispatcher is
// told nothing. A double derives from it and overrides what its test looks
// at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/download/do_dl_handler.h"
#include "engine/network/io_thread.h"

namespace engine {

namespace engine_test {

class neutral_download_handler_links : public download_handler_links {
 public:
  static constexpr uint32_t kDownloadMessage = 104;

  bool post_download_message(int kind, void* payload) override {
    return io_thread::PostMessage(
               kDownloadMessage, static_cast<uintptr_t>(kind), payload) == S_OK;
  }
  void count_files_to_download(int) override {}
  void count_finished_download() override {}
  void record_download_failure(int, const std::string&) override {}
  void update_icon_state(const server_path&, uint32_t) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
};

}  // namespace engine_test

}  // namespace engine
