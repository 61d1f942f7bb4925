// Starts a test cloud for a test that runs the module's real network parts on
// a hosted frame, and points the module at it as the plug-in's start would:
// the peer id taken from the host's peer-identity service, then the sync
// service's CA file, address and HTTPS port in the module's settings.
//
//   ASSERT_TRUE(engine_test::start_cloud_for_module(cloud_));
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace engine {

namespace engine_test {

inline ::testing::AssertionResult start_cloud_for_module(
    cloud_testing::test_cloud& cloud) {
  dll_factory::BaseComFactory* factory =
      dll_factory::BaseComFactory::GetInstance();
  std::string id;
  {
    CStringSetter setter(id);
    if (factory->GetDownloadLibPeerId()->GetPeerId(&setter) != S_OK)
      return ::testing::AssertionFailure() << "no peer id from the host";
  }
  dll_factory::peer_id_text_set(id);
  if (!cloud.start())
    return ::testing::AssertionFailure() << cloud.last_error();
  ISetting* s = factory->GetSetting();
  setting_view::set_string(s, "ssl", "ca_file", cloud.ca_file());
  setting_view::set_string(s, setting_name::kPlexa, "plexa_conn_server",
                           "127.0.0.1");
  setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                          cloud.https_port());
  return ::testing::AssertionSuccess();
}

}  // namespace engine_test

}  // namespace engine
