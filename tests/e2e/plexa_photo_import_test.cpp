// The photo-import service of the running engine: registered by plexa with
// the host, reached by its service identifier, and joined to the import
// manager and the import database, whose folder event it raises.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "interfaces/plexa.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"
#include "tests/e2e/sync_fixture.h"

namespace e2e {

namespace {

// Keeps the import folders the engine announces (the events come on the
// engine's sync thread).
class folder_sink : public platform::com_object_root<IUsbImportEvents> {
 public:
  HRESULT OnUsbDeviceDetected(BSTR) override { return S_OK; }
  HRESULT OnImportStart(BSTR) override { return S_OK; }
  HRESULT OnImportProgress(BSTR) override { return S_OK; }
  HRESULT OnImportComplete(BSTR) override { return S_OK; }
  HRESULT OnImportDirectoryChanged(BSTR path) override {
    std::lock_guard<std::mutex> hold(lock_);
    folders_.push_back(
        platform::utf16_to_utf8(std::u16string(path, SysStringLen(path))));
    return S_OK;
  }
  bool saw(const std::string& folder) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& f : folders_) {
      if (f == folder)
        return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> folders_;  // guarded by lock_
};

using PlexaPhotoImportTest = sync_fixture;

// The import service of the engine running now, with `sink` advised.
platform::com_ptr<IUsbImport> advised_service(tools::plexa_host& host,
                                              folder_sink* sink) {
  platform::com_ptr<IUsbImport> import;
  EXPECT_EQ(host.host()->QueryService(SID_UsbImport, import.put_void()), S_OK);
  if (import) {
    EXPECT_EQ(import->AddEventSink(sink), S_OK);
  }
  return import;
}

TEST_F(PlexaPhotoImportTest, ServiceIsReachableAndRaisesTheFolderEvent) {
  auto sink = platform::make_com_object<folder_sink>();
  platform::com_ptr<IUsbImport> import = advised_service(*host_, sink.get());
  ASSERT_TRUE(import);
  EXPECT_EQ(import->AddEventSink(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(import->Init(), S_OK);
  EXPECT_EQ(import->SetImportFlag(1), S_OK);
  EXPECT_EQ(import->ScanUsbDevice(), S_OK);

  // The import's two server commands are marked in the cloud's log by a
  // rule that only delays them: 14 asks for the import information once
  // signed in, 15 stores the folder the user picks.
  const auto mark_command = [&](int command) {
    return cloud_.add_rule(R"({"match":{"sync_cmd":)" +
                           std::to_string(command) +
                           R"(},"action":"delay","ms":1,"times":0})");
  };
  ASSERT_NE(mark_command(14), 0) << cloud_.last_error();

  // The sync's start opens usbimport.db, which holds no folder yet: the
  // store announces the default through the import manager and the service.
  start_sync();
  wait_until([&] { return sink->saw("/导入的照片"); },
             "the default import folder");
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["sync"] > 0; },
                         "the import information asked of the cloud"))
      << request_dump();
  ASSERT_TRUE(cloud_.clear_rules());
  const int asked = faults_by_service()["sync"];
  ASSERT_NE(mark_command(15), 0) << cloud_.last_error();
  EXPECT_EQ(import->SetImportDirectory(u"/相机导入"), S_OK);
  EXPECT_TRUE(wait_until([&] { return faults_by_service()["sync"] > asked; },
                         "the import folder stored in the cloud"))
      << request_dump();
  EXPECT_EQ(import->RemoveEventSink(sink.get()), S_OK);
  EXPECT_EQ(import->RemoveEventSink(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(import->Uninit(), S_OK);
}

}  // namespace
}  // namespace e2e
