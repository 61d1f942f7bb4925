// The photo-import service of the running engine: registered by plexa with
// the host, reached by its service identifier, and joined to the import
// manager, which tells the test cloud of the import folder and hears back
// the folder the account keeps.
#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(PlexaPhotoImportTest, ServiceIsReachableAndKeepsTheCloudsFolder) {
  platform::com_ptr<IUsbImport> import;
  ASSERT_EQ(host_->host()->QueryService(SID_UsbImport, import.put_void()),
            S_OK);
  auto sink = platform::make_com_object<folder_sink>();
  ASSERT_EQ(import->AddEventSink(sink.get()), S_OK);
  EXPECT_EQ(import->AddEventSink(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(import->Init(), S_OK);
  EXPECT_EQ(import->SetImportFlag(1), S_OK);
  EXPECT_EQ(import->ScanUsbDevice(), S_OK);

  // After a listing the engine asks the cloud about its imports; a change
  // elsewhere, pushed now and then, brings listings about.
  auto wait_for_folder = [&](const std::string& folder) {
    auto last_push = std::chrono::steady_clock::now();
    wait_until(
        [&] {
          if (sink->saw(folder))
            return true;
          const auto now = std::chrono::steady_clock::now();
          if (now - last_push > std::chrono::seconds(2)) {
            last_push = now;
            push_cloud_change();
          }
          return false;
        },
        "the import folder " + folder + " from the cloud");
  };
  // The account has no folder of its own yet: the default comes back.
  start_sync();
  wait_for_folder("/导入的照片");
  // A new folder goes to the cloud and comes back with a later exchange.
  ASSERT_EQ(import->SetImportDirectory(u"/相机导入"), S_OK);
  wait_for_folder("/相机导入");

  EXPECT_EQ(import->RemoveEventSink(sink.get()), S_OK);
  EXPECT_EQ(import->Uninit(), S_OK);
}

}  // namespace
}  // namespace e2e
