// Test helpers of the frame client: the real host (surfload.so) with the
// framework's frame and the stand-in plugins loaded from a private folder,
// this module's factories made over it, and a way to run code on the frame
// thread and wait for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/surfload.h"
#include "platform/module/module.h"
#include "platform/sync/event.h"

namespace frame_client_test {

constexpr uint32_t kWait = 10000;  // bound of every wait, never reached

// Runs functions on the frame thread (a frame message sent and waited for).
class frame_runner : public asyn_message_handler {
 public:
  ~frame_runner() override { unregister(); }
  bool run(const std::function<void()>& fn) {
    return send_message(1, reinterpret_cast<uintptr_t>(&fn), 0) == S_OK;
  }
  void handle_message(uint32_t, uintptr_t p1, uintptr_t) override {
    (*reinterpret_cast<const std::function<void()>*>(p1))();
  }
  void discard_message(uint32_t, uintptr_t, uintptr_t) override {}
};

class hosted_frame : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::path(std::getenv("HOME")) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "base");
    const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
    for (const char* m :
         {"surfload.so", "framework.so", "stashwell.so", "tallomark.so"})
      fs::create_symlink(bin / m, dir_ / m);
    module_ = platform::load_module((dir_ / "surfload.so").string());
    ASSERT_NE(module_, nullptr);
    auto get = reinterpret_cast<DllGetClassObjectFn>(
        platform::module_symbol(module_, "DllGetClassObject"));
    platform::com_ptr<IClassFactory> factory;
    ASSERT_EQ(get(CLSID_DownloadLib, IClassFactory::iid, factory.put_void()),
              S_OK);
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IDownloadLib::iid, host_.put_void()),
        S_OK);
    std::string base = (dir_ / "base").string() + "/";
    ASSERT_EQ(host_->Init(0, "", static_cast<uint32_t>(base.size()),
                          base.data(), 0, ""),
              S_OK);
    ASSERT_TRUE(BaseComFactory::Create(host_.get()));
    setting::Create(BaseComFactory::GetInstance()->GetSetting());
    runner_ = std::make_unique<frame_runner>();
  }
  void TearDown() override {
    runner_.reset();
    setting::Destroy();
    asyn_io_frame::Destroy();
    BaseComFactory::Destroy();
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }
  // Runs fn on the frame thread and waits until it returned.
  void on_frame(const std::function<void()>& fn) {
    ASSERT_TRUE(runner_->run(fn));
  }
  IAsynFrame* frame() { return asyn_io_frame::GetInstance()->frame(); }

  std::filesystem::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  std::unique_ptr<frame_runner> runner_;
};

}  // namespace frame_client_test
