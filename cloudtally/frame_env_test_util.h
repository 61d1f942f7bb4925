// The ground of the cloud statistics plugin's frame tests: the network
// framework's frame running in the test process (so that a test can point
// its DNS client at a server of its own, which the framework module loaded
// by the host would not let it do), a host of the test's own that publishes
// that frame and an in-memory settings service, and the plugin's factory
// (its own service set), frame handle and settings reader made over them.
//
//   class DnsTest : public ::testing::Test {
//     cloudtally_test::frame_env env;
//   };
//   env.on_frame([&] { handler.start(); });
//
// One frame_env at a time per process (the factory is a module singleton).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/host_test_util.h"
#include "common/dll_factory/setting.h"
#include "framework/core/CAsynFrame.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"

namespace cloudtally {

namespace cloudtally_test {

class frame_env {
 public:
  frame_env()
      : frame_(platform::make_com_object<framework::CAsynFrame>()),
        settings_(platform::make_com_object<test_kit::fake_settings>()),
        host_(platform::make_com_object<dll_factory::service_table_host>()) {
    IAsynFrame* frame = static_cast<IAsynFrame3*>(frame_.get());
    EXPECT_EQ(frame_->Start(0, settings_.get(), nullptr, 0), S_OK);
    host_->publish(SID_AsynFrame, frame);
    host_->publish(SID_Setting, settings_.get());
    EXPECT_TRUE(dll_factory::BaseComFactory::Create(
        host_.get(), dll_factory::kCloudtallyFactory));
    dll_factory::setting::Create(settings_.get());
    runner_ = std::make_unique<frame_client::frame_client_test::frame_runner>();
  }
  ~frame_env() {
    runner_.reset();
    dll_factory::setting::Destroy();
    frame_client::asyn_io_frame::Destroy();
    dll_factory::BaseComFactory::Destroy();
    host_->clear();
    frame_->Stop();
  }
  frame_env(const frame_env&) = delete;
  frame_env& operator=(const frame_env&) = delete;

  // Runs fn on the frame thread and waits until it returned.
  void on_frame(const std::function<void()>& fn) {
    ASSERT_TRUE(runner_->run(fn));
  }
  test_kit::fake_settings& settings() { return *settings_; }

 private:
  platform::com_ptr<framework::CAsynFrame> frame_;
  platform::com_ptr<test_kit::fake_settings> settings_;
  platform::com_ptr<dll_factory::service_table_host> host_;
  std::unique_ptr<frame_client::frame_client_test::frame_runner> runner_;
};

}  // namespace cloudtally_test

}  // namespace cloudtally
