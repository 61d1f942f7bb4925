// The running test's own folder: $HOME/<test name>, emptied. Each test
// program runs with a private HOME (see zembra_test), and each test of it
// gets a folder of its own there, so that tests may run side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// Removes whatever an earlier run left in the running test's folder, creates
// it again (empty) and returns its path.
inline std::filesystem::path fresh_test_folder() {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::path(std::getenv("HOME")) /
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}
