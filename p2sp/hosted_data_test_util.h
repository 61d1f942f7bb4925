// The ground of the download data tests that run over the real file-I/O
// service: the real host (surfload.so) with the framework's frame and the
// stashwell plugin, the download manager's frame and file-I/O holders made
// over them, and helpers to run code on the frame thread and wait for state
// it changes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "p2sp/file_io_system.h"
#include "p2sp/plugin_services.h"
#include "tests/kit/eventually.h"

namespace p2sp {

namespace data_test {

class hosted_data : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    plugin_services::create(frame(), host_.get());
    file_io_system::create(
        dll_factory::BaseComFactory::GetInstance()->GetFileIoSystem());
    ASSERT_NE(file_io_system::instance(), nullptr);
  }
  void TearDown() override {
    file_io_system::destroy();
    plugin_services::destroy();
    hosted_frame::TearDown();
  }

  // Waits until `condition`, checked on the frame thread, holds.
  bool frame_eventually(const std::function<bool()>& condition) {
    return test_kit::eventually([&] {
      bool held = false;
      on_frame([&] { held = condition(); });
      return held;
    });
  }

  // A file of `length` zero bytes in the test folder.
  std::filesystem::path zero_file(const std::string& name, uint64_t length) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary).close();
    std::filesystem::resize_file(p, length);
    return p;
  }
};

inline std::string pattern(size_t length, int seed) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i)
    s[i] = static_cast<char>((i * 131 + i / 4099 + seed) & 0xFF);
  return s;
}

}  // namespace data_test

}  // namespace p2sp
