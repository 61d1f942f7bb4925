// The photo-import service of the running engine: registered by plexa with
// the host, reached by its service identifier, and joined to the import
// manager and the import database, whose folder event it raises.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/plexa.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"
#include "tests/e2e/sync_fixture.h"

namespace e2e {

namespace {

// Keeps the import folders the engine announces and the devices it
// detects and imports (the events come on the engine's threads).
class folder_sink : public platform::com_object_root<IUsbImportEvents> {
 public:
  HRESULT OnUsbDeviceDetected(BSTR t) override { return keep(&detected_, t); }
  HRESULT OnImportStart(BSTR) override { return S_OK; }
  HRESULT OnImportProgress(BSTR) override { return S_OK; }
  HRESULT OnImportComplete(BSTR t) override { return keep(&completed_, t); }
  std::vector<std::string> detected() {
    std::lock_guard<std::mutex> hold(lock_);
    return detected_;
  }
  std::vector<std::string> completed() {
    std::lock_guard<std::mutex> hold(lock_);
    return completed_;
  }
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
  HRESULT keep(std::vector<std::string>* to, BSTR text) {
    std::lock_guard<std::mutex> hold(lock_);
    to->push_back(
        platform::utf16_to_utf8(std::u16string(text, SysStringLen(text))));
    return S_OK;
  }
  std::mutex lock_;
  std::vector<std::string> folders_;    // guarded by lock_
  std::vector<std::string> detected_;   // guarded by lock_
  std::vector<std::string> completed_;  // guarded by lock_
};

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

class PlexaPhotoImportTest : public sync_fixture {
 protected:
  // The engine picks up local changes at the start of a sync: restarts it
  // with photo import on, starts the sync and waits until each imported
  // file (path, bytes) is in the cloud. `*import` is the new engine's
  // service with `sink` advised.
  void restart_until_in_cloud(
      folder_sink* sink,
      const std::vector<std::pair<std::string, std::string>>& files,
      platform::com_ptr<IUsbImport>* import) {
    stop_engine();
    ASSERT_NO_FATAL_FAILURE(start_engine());
    *import = advised_service(*host_, sink);
    ASSERT_TRUE(*import);
    ASSERT_EQ((*import)->Init(), S_OK);
    ASSERT_EQ((*import)->SetImportFlag(1), S_OK);
    start_sync();
    const auto imported = [&](const tree_map& tree) {
      for (const auto& [path, bytes] : files) {
        if (!tree.count(path))
          return false;
      }
      return true;
    };
    ASSERT_TRUE(wait_until([&] { return imported(cloud_tree()); },
                           "the photos in the cloud"));
    for (const auto& [path, bytes] : files)
      EXPECT_EQ(bytes, cloud_content(path)) << path;
  }
};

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

// A memory card in a fixture machine: the engine reads the mount table,
// /sys and udev's records below `device_root_`, where the card is mounted
// at /media/e2e/CARD with two photos in its camera folder and one in a
// thumbnail folder.
TEST_F(PlexaPhotoImportTest, PhotosOfACardLandInTheCloudOnce) {
  namespace fs = std::filesystem;
  const fs::path dev = root().parent_path() / "devices";
  const auto put = [](const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  put(dev / "proc/self/mountinfo",
      "40 1 8:17 / /media/e2e/CARD rw - vfat /dev/sdb1 rw\n");
  put(dev / "sys/devices/usb1/block/sdb/removable", "1\n");
  fs::create_directories(dev / "sys/devices/usb1/block/sdb/sdb1");
  fs::create_directories(dev / "sys/dev/block");
  fs::create_directory_symlink("../../devices/usb1/block/sdb/sdb1",
                               dev / "sys/dev/block/8:17");
  put(dev / "run/udev/data/b8:17",
      "E:ID_SERIAL_SHORT=E2E0CARD\nE:ID_FS_LABEL=CARD\n");
  const fs::path card = dev / "media/e2e/CARD";
  const std::string one = random_bytes(5000);
  const std::string two = random_bytes(7000);
  put(card / "DCIM/100E2E/IMG_0001.JPG", one);
  put(card / "DCIM/100E2E/IMG_0002.MP4", two);
  put(card / "DCIM/.thumbs/IMG_0001.JPG", random_bytes(900));

  stop_engine();
  device_root_ = dev.string();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  auto sink = platform::make_com_object<folder_sink>();
  platform::com_ptr<IUsbImport> import = advised_service(*host_, sink.get());
  ASSERT_TRUE(import);
  ASSERT_EQ(import->Init(), S_OK);
  ASSERT_EQ(import->SetImportFlag(1), S_OK);
  start_sync();
  ASSERT_TRUE(wait_until([&] { return sink->saw("/导入的照片"); },
                         "the default import folder"));

  ASSERT_EQ(import->ScanUsbDevice(), S_OK);
  ASSERT_TRUE(wait_until([&] { return !sink->detected().empty(); },
                         "the card announced"));
  EXPECT_EQ(
      R"({"device_descriptor":"","series":"e2e0card","device_name":"CARD"})",
      sink->detected()[0]);
  ASSERT_EQ(import->StartImport(u"e2e0card"), S_OK);
  ASSERT_TRUE(wait_until([&] { return !sink->completed().empty(); },
                         "the card imported"));
  EXPECT_NE(sink->completed()[0].find(R"("total_import_cnt":2)"),
            std::string::npos)
      << sink->completed()[0];
  EXPECT_EQ(one, read_local("/导入的照片/IMG_0001.JPG"));
  EXPECT_EQ(two, read_local("/导入的照片/IMG_0002.MP4"));
  EXPECT_FALSE(read_local("/导入的照片/IMG_0001(1).JPG"));
  EXPECT_EQ(import->RemoveEventSink(sink.get()), S_OK);
  EXPECT_EQ(import->Uninit(), S_OK);
  import.reset();

  // The engine picks up local changes at the start of a sync: the photos
  // reach the cloud's import folder then.
  auto again = platform::make_com_object<folder_sink>();
  ASSERT_NO_FATAL_FAILURE(restart_until_in_cloud(
      again.get(),
      {{"/导入的照片/IMG_0001.JPG", one}, {"/导入的照片/IMG_0002.MP4", two}},
      &import));

  // The card again, with a second card mounted after it: the scan walks
  // the cards in mount order, so once the second is announced the first
  // was probed, and nothing of it was new to the import database.
  put(dev / "proc/self/mountinfo",
      "40 1 8:17 / /media/e2e/CARD rw - vfat /dev/sdb1 rw\n"
      "41 1 8:33 / /media/e2e/OTHER rw - vfat /dev/sdc1 rw\n");
  put(dev / "sys/devices/usb2/block/sdc/removable", "1\n");
  fs::create_directories(dev / "sys/devices/usb2/block/sdc/sdc1");
  fs::create_directory_symlink("../../devices/usb2/block/sdc/sdc1",
                               dev / "sys/dev/block/8:33");
  put(dev / "run/udev/data/b8:33", "E:ID_SERIAL_SHORT=OTHER1\n");
  put(dev / "media/e2e/OTHER/Pictures/new.jpg", random_bytes(3000));
  ASSERT_EQ(import->ScanUsbDevice(), S_OK);
  ASSERT_TRUE(wait_until([&] { return !again->detected().empty(); },
                         "the second card announced"));
  EXPECT_EQ(
      (std::vector<std::string>{
          R"({"device_descriptor":"","series":"other1","device_name":"OTHER"})"}),
      again->detected());
  size_t in_cloud = 0;
  for (const auto& [path, item] : cloud_tree())
    in_cloud += path.starts_with("/导入的照片/") ? 1 : 0;
  EXPECT_EQ(2u, in_cloud);
  EXPECT_EQ(import->RemoveEventSink(again.get()), S_OK);
  EXPECT_EQ(import->Uninit(), S_OK);
}

// A phone reached as a portable device in the same fixture machine: the
// engine reads its portable devices from the folder tree
// "portable_devices" below `device_root_` (one folder per device, one per
// storage in it). The phone's first storage holds two photos in its camera
// folder and a thumbnail folder; a folder deeper down that storage is not
// a camera folder of the phone's.
TEST_F(PlexaPhotoImportTest, PhotosOfAPhoneLandInTheCloudOnce) {
  namespace fs = std::filesystem;
  const fs::path dev = root().parent_path() / "machine";
  const fs::path phones = dev / "portable_devices";
  const auto put = [](const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  put(phones / "phone0001/.device",
      "friendly_name=E2E Phone\ndescription=E2E Maker Phone\n");
  const std::string one = random_bytes(6000);
  const std::string two = random_bytes(8000);
  put(phones / "phone0001/Internal/DCIM/Camera/PXL_0001.jpg", one);
  put(phones / "phone0001/Internal/DCIM/Camera/PXL_0002.mp4", two);
  put(phones / "phone0001/Internal/DCIM/.thumbnails/PXL_0001.jpg",
      random_bytes(700));
  put(phones / "phone0001/Internal/Download/DCIM/elsewhere.jpg",
      random_bytes(900));

  stop_engine();
  device_root_ = dev.string();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  auto sink = platform::make_com_object<folder_sink>();
  platform::com_ptr<IUsbImport> import = advised_service(*host_, sink.get());
  ASSERT_TRUE(import);
  ASSERT_EQ(import->Init(), S_OK);
  ASSERT_EQ(import->SetImportFlag(1), S_OK);
  start_sync();
  ASSERT_TRUE(wait_until([&] { return sink->saw("/导入的照片"); },
                         "the default import folder"));

  ASSERT_EQ(import->ScanUsbDevice(), S_OK);
  ASSERT_TRUE(wait_until([&] { return !sink->detected().empty(); },
                         "the phone announced"));
  EXPECT_EQ(
      R"({"device_descriptor":"E2E Phone","series":"phone0001","device_name":"E2E Maker Phone"})",
      sink->detected()[0]);
  ASSERT_EQ(import->StartImport(u"phone0001"), S_OK);
  ASSERT_TRUE(wait_until([&] { return !sink->completed().empty(); },
                         "the phone imported"));
  EXPECT_NE(sink->completed()[0].find(R"("total_import_cnt":2)"),
            std::string::npos)
      << sink->completed()[0];
  EXPECT_NE(sink->completed()[0].find(R"("device_exist":true)"),
            std::string::npos)
      << sink->completed()[0];
  EXPECT_EQ(one, read_local("/导入的照片/PXL_0001.jpg"));
  EXPECT_EQ(two, read_local("/导入的照片/PXL_0002.mp4"));
  EXPECT_FALSE(read_local("/导入的照片/PXL_0001(1).jpg"));
  EXPECT_FALSE(read_local("/导入的照片/elsewhere.jpg"));
  EXPECT_EQ(import->RemoveEventSink(sink.get()), S_OK);
  EXPECT_EQ(import->Uninit(), S_OK);
  import.reset();

  // The photos reach the cloud's import folder at the next sync start.
  auto again = platform::make_com_object<folder_sink>();
  ASSERT_NO_FATAL_FAILURE(restart_until_in_cloud(
      again.get(),
      {{"/导入的照片/PXL_0001.jpg", one}, {"/导入的照片/PXL_0002.mp4", two}},
      &import));

  // The phone again, with a tablet connected after it: devices are probed
  // in order, so once the tablet is announced the phone was probed, and
  // nothing on it was new to the import database.
  put(phones / "tablet0002/Card/Pictures/new.jpg", random_bytes(3000));
  ASSERT_EQ(import->ScanUsbDevice(), S_OK);
  ASSERT_TRUE(wait_until([&] { return !again->detected().empty(); },
                         "the tablet announced"));
  EXPECT_EQ(
      (std::vector<std::string>{
          R"({"device_descriptor":"tablet0002","series":"tablet0002","device_name":"tablet0002"})"}),
      again->detected());
  size_t in_cloud = 0;
  for (const auto& [path, item] : cloud_tree())
    in_cloud += path.starts_with("/导入的照片/") ? 1 : 0;
  EXPECT_EQ(2u, in_cloud);
  EXPECT_EQ(import->RemoveEventSink(again.get()), S_OK);
  EXPECT_EQ(import->Uninit(), S_OK);
}

}  // namespace
}  // namespace e2e
