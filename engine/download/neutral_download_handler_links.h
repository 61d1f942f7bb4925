// neutral_download_handler_links: the download handler's links while none
// are set: message 104 goes to the network thread (io_thread::PostMessage,
// refused while there is none), no statistics are counted, the dispatcher is
// told nothing.
//
// neutral_download_handler_rest<Base> gives the same answers for the members
// the engine's download_engine_links leaves to the assembly, so that a test
// of the engine's class can complete it (with the queue's rest:
// engine/test/neutral_download_engine_links.h).
//
// The one body of these answers: the handler keeps one as its standalone
// links (do_dl_handler.cpp), and the engine's test kit hands the classes to
// tests (engine/test/neutral_download_handler_links.h), whose doubles derive
// from them. The engine's links derive from the pure download_handler_links,
// never from these classes (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/download/do_dl_handler.h"
#include "engine/network/io_thread.h"

namespace engine {

template <class Base>
class neutral_download_handler_rest : public Base {
 public:
  using Base::Base;

  void count_files_to_download(int) override {}
  void count_finished_download() override {}
  void record_download_failure(int, const std::string&) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
};

class neutral_download_handler_links
    : public neutral_download_handler_rest<download_handler_links> {
 public:
  static constexpr uint32_t kDownloadMessage = 104;

  bool post_download_message(int kind, void* payload) override {
    return io_thread::PostMessage(
               kDownloadMessage, static_cast<uintptr_t>(kind), payload) == S_OK;
  }
  void update_icon_state(const server_path&, uint32_t) override {}
};

}  // namespace engine
