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

  // The sync's start opens usbimport.db, which holds no folder yet: the
  // store announces the default through the import manager and the service.
  start_sync();
  wait_until([&] { return sink->saw("/导入的照片"); },
             "the default import folder");
  EXPECT_EQ(import->SetImportDirectory(u"/相机导入"), S_OK);
  EXPECT_EQ(import->RemoveEventSink(sink.get()), S_OK);
  EXPECT_EQ(import->RemoveEventSink(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(import->Uninit(), S_OK);
}

}  // namespace
}  // namespace e2e
