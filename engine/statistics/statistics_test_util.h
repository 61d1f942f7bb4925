// The statistics tests' ground: the real host (surfload.so) for the
// analytics records, a fresh at-exit list so that every test starts with new
// records, and the bencode text of a filled record.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/com_utility/setter.h"
#include "common/dll_factory/host_test_util.h"
#include "engine/core/ct_data.h"
#include "engine/core/engine_plugin_host.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"

namespace engine {

namespace statistics_test {

class host_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "base");
    const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
    for (const char* m :
         {"surfload.so", "framework.so", "stashwell.so", "tallomark.so"})
      fs::create_symlink(bin / m, dir_ / m);
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    set_engine_plugin_host(host_.get());
    exits_.emplace();
  }
  void TearDown() override {
    exits_.reset();
    set_engine_plugin_host(nullptr);
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }

  // The record as the statistics service would receive it.
  static std::string encoded(const ct_data& record) {
    std::string text;
    if (record.record()) {
      CStringSetter setter(text);
      record.record()->Encode(&setter);
    }
    return text;
  }

  std::filesystem::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  std::optional<platform::at_exit_list> exits_;
};

}  // namespace statistics_test

}  // namespace engine
