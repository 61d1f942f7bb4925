// Test ground for client code: the test thread as the UI thread (a plain
// platform::message_loop on a manual clock, registered as UI) and a real
// FILE thread, as the client runs them.
//
//   class Prefs : public ::testing::Test {
//     client_test::ClientThreads threads_;
//   };
//   threads_.clock.advance(10000);
//   threads_.RunUi();        // what fell due on UI
//   threads_.FlushFile();    // everything queued on FILE so far has run
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/zembra_thread.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/fs/folders.h"
#include "platform/sync/event.h"

namespace client_test {

// A fresh private home for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
// point into a new folder (test cases of one program run at once, each in its
// own process, so none may share or empty the program's home). Restored and
// removed when it goes.
class ScopedHome {
 public:
  ScopedHome() {
    const char* base = std::getenv("HOME");
    std::string pattern = std::string(base ? base : "/tmp") + "/t-XXXXXX";
    root = ::mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(root.empty());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? old : "");
    }
    ::setenv("HOME", root.c_str(), 1);
    config = root + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  }
  ~ScopedHome() {
    for (const auto& [name, value] : saved_)
      ::setenv(name.c_str(), value.c_str(), 1);
    if (!root.empty()) {
      platform::empty_dir_tree(root);
      platform::remove_dir(root);
    }
  }
  std::string user_data() const {
    return config + "/Zembra Network/Zembra/User Data";
  }
  std::string old_base() const { return config + "/Zembra Network/Zembra"; }

  std::string root;
  std::string config;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

class ClientThreads {
 public:
  explicit ClientThreads(bool start_file = true) {
    platform::set_current_clock_for_testing(&clock);
    loop = std::make_unique<platform::message_loop>(clock);
    ui = std::make_unique<ZembraThread>(ZembraThread::UI, loop.get());
    if (start_file) {
      file = std::make_unique<ZembraProcessSubThread>(ZembraThread::FILE);
      EXPECT_TRUE(file->start());
    }
  }
  ~ClientThreads() {
    file.reset();
    ui.reset();
    loop.reset();
    platform::set_current_clock_for_testing(nullptr);
  }

  size_t RunUi() { return loop->run_until_idle(); }

  // Waits (bounded) until FILE ran everything queued before the call.
  bool FlushFile() {
    auto done =
        std::make_shared<platform::event>(platform::event::manual_reset);
    if (!ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE,
                                [done] { done->set(); }))
      return false;
    return done->wait(30000);
  }

  // What is due on UI, what that queued on FILE, then what FILE posted
  // back to UI.
  void Settle() {
    RunUi();
    FlushFile();
    RunUi();
  }

  platform::manual_clock clock{1000};
  std::unique_ptr<platform::message_loop> loop;
  std::unique_ptr<ZembraThread> ui;
  std::unique_ptr<ZembraProcessSubThread> file;
};

}  // namespace client_test
