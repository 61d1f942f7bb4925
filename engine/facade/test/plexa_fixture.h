// The ground of the engine object's tests: a frame_env (the test's thread is
// the frame thread), recording links installed as the engine's parts, a
// fresh test folder holding a sync folder "Sync" (the process-wide sync
// root) and a journal folder "config", and one CPlexa.
//
//   TEST_F(PlexaTest, ...) {
//     start();                              // Initialize
//     plexa_->PauseSync();
//     sync_barrier();                       // what was posted has run
//     EXPECT_EQ(links_.calls_named("pause_sync"), ...);
//   }
//
// Frame messages run when the test pumps the frame (pump()).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/facade/CPlexa.h"
#include "engine/facade/test/recording_links.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/test/frame_env.h"

namespace engine {

namespace engine_test {

class PlexaTest : public ::testing::Test {
 protected:
  PlexaTest();
  ~PlexaTest() override;

  void start();
  void sync_barrier();
  void history_barrier();
  void pump() { env_.frame().run_until_idle(); }
  // Opens the journal in <test folder>/config (comp_tree's instance).
  void open_journal();
  void put_entry(const char16_t* server,
                 uint8_t local_state,
                 uint8_t local_dir,
                 uint8_t updated_state,
                 uint8_t updated_dir);

  // <sync folder>/<relative>, as a wide local path.
  std::u16string local(const std::string& relative) const;
  // Creates the file <sync folder>/<relative> (and its folders).
  void make_file(const std::string& relative) const;
  // The calls recorded, with "{root}" standing for the sync folder's path.
  std::vector<std::string> calls() const;
  std::vector<std::string> calls_named(const std::string& prefix) const;

  frame_env env_;
  recording_links links_;
  std::filesystem::path dir_;
  std::filesystem::path root_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<recording_sink> sink_;
};

// A view of `texts` as the client passes path lists.
class text_list {
 public:
  explicit text_list(std::vector<std::u16string> texts);
  const plexa_text_list* get() const { return &list_; }

 private:
  std::vector<std::u16string> texts_;
  std::vector<const char16_t*> pointers_;
  plexa_text_list list_;
};

}  // namespace engine_test

}  // namespace engine
