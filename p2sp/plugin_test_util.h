// The ground of the download manager's plugin tests: a test host publishing
// a manual frame, settings held in memory, a file-I/O service that does
// nothing and a peer-id service, and the plugin entry initialised over it.
//
//   plugin_fixture env;              // Init done, IP2sp registered
//   env.service()->CreateTask(...);
//
// Thread-safety: the test's thread is the frame thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/asyn_io_frame/manual_frame_test_util.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/test_host_test_util.h"
#include "interfaces/peerfetch.h"
#include "interfaces/stashwell.h"
#include "interfaces/tallomark.h"
#include "p2sp/CDownloadLibPlugin.h"
#include "platform/base/clock.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"

namespace p2sp {

namespace plugin_test {

class idle_file_io : public platform::com_object_root<IFileIoSystem> {};

class fixed_peer_id : public platform::com_object_root<IDownloadLibPeerId> {
 public:
  HRESULT GetPeerId(IStringSetter* setter) override {
    return setter->Set(4, "A1B2");
  }
};

class plugin_fixture {
 public:
  // Publishes every service; `init` false leaves the entry uninitialised.
  explicit plugin_fixture(bool init = true) {
    frame = platform::make_com_object<frame_client::frame_test::manual_frame>(
        clock);
    settings = platform::make_com_object<test_kit::fake_settings>();
    file_io = platform::make_com_object<idle_file_io>();
    peer_id = platform::make_com_object<fixed_peer_id>();
    host = platform::make_com_object<dll_factory::test_host>();
    host->publish(SID_AsynFrame, frame.get(), IAsynFrame::iid);
    host->publish(SID_Setting, settings.get(), ISetting::iid);
    host->publish(SID_FileIoSystem, file_io.get(), IFileIoSystem::iid);
    host->publish(SID_DownloadLibPeerId, peer_id.get(),
                  IDownloadLibPeerId::iid);
    entry = platform::make_com_object<CDownloadLibPlugin>();
    if (init) {
      EXPECT_EQ(entry->Init(host.get()), S_OK);
    }
  }
  ~plugin_fixture() {
    if (entry)
      entry->Uninit();
  }

  platform::com_ptr<IP2sp> service() {
    platform::com_ptr<IP2sp> found;
    host->FindService(SID_P2sp, found.put_void());
    return found;
  }

  platform::manual_clock clock;
  platform::com_ptr<frame_client::frame_test::manual_frame> frame;
  platform::com_ptr<test_kit::fake_settings> settings;
  platform::com_ptr<idle_file_io> file_io;
  platform::com_ptr<fixed_peer_id> peer_id;
  platform::com_ptr<dll_factory::test_host> host;
  platform::com_ptr<CDownloadLibPlugin> entry;
};

}  // namespace plugin_test

}  // namespace p2sp
