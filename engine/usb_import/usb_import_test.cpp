// The photo-import service, its manager, the device queue and the import's
// threads, over a real usbimport.db in a test folder. The sync thread is the
// test's own: posts to it wait in the test links until run_posted, delayed
// ones on the links' manual clock. The scan worker and the import thread are
// real threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/database/database_sync.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/test_jpeg.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "engine/usb_import/usb_import_test_links.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;


// Every test gets an empty folder, its own database and a service wired as the manager's event
// target. Calls on the manager can then be checked at both ends: as event text collected by the
// sink and as outgoing calls written down by the links.
class UsbImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list has to exist before the first GetInstance() call, because the manager and the queue
    // belong to it and go away with it.
    at_exit_ = std::make_unique<platform::at_exit_list>();
    dir_ = fresh_test_folder();
    db_ = std::make_unique<DatabaseSync>();
    ASSERT_TRUE(db_->open_sync_db(utf8_to_utf16(dir_.string())));
    set_usb_import_links(&links_);
    mgr()->set_database(db_.get());
    service_ = platform::make_com_object<CUsbImport>();
    mgr()->set_events(service_.get());
    sink_ = platform::make_com_object<test::recording_import_sink>();
    // A failing answer in the whole fixture also shows that later events still reach a sink that
    // returned an error for earlier ones.
    sink_->answer = E_FAIL;  // ignored by the raiser
    ASSERT_EQ(service_->AddEventSink(sink_.get()), S_OK);
  }
  // The order matters: the scan worker and the queue are stopped while the manager, the links and
  // the database still exist. The manager was given the raw db_ pointer, so the singletons have to
  // be gone before db_ is reset.
  void TearDown() override {
    advance_usbimport::Shutdown();
    usb_collection_mgr::GetInstance()->StopAll();
    service_->RemoveEventSink(sink_.get());
    service_.reset();
    at_exit_.reset();  // the manager and the queue
    usb_device_mgr::Destroy();
    set_usb_import_links(nullptr);
    db_.reset();
  }

  static sync_usb_info_mgr* mgr() { return sync_usb_info_mgr::GetInstance(); }
  static usb_collection_mgr* queue() {
    return usb_collection_mgr::GetInstance();
  }

  // Announces a device as the scanner would, and asks for its import.
  void announce_and_start(const USB_DEVICE_CHANGE& change) {
    // The map is read, extended and set again as a whole, so devices announced earlier keep their
    // place and their state. Announcing the same series twice overwrites its entry, which puts the
    // state back to the 1 given by disk() and camera().
    auto devices = queue()->devices();
    devices[change.series] = change;
    queue()->SetDeviceMap(devices);
    queue()->StartDevice(change.series);
  }
  // A disk is known by its path, which later appears as the device_name of its events. State 1
  // means announced and not yet requested; StartDevice moves it to 2.
  static USB_DEVICE_CHANGE disk(const std::string& series,
                                const std::u16string& path) {
    USB_DEVICE_CHANGE c;
    c.kind = 3;
    c.state = 1;
    c.series = series;
    c.path = path;
    c.description = u"CARD";
    return c;
  }
  // A camera has no path, only a device_id. The upper case in it is deliberate: the manager's
  // device_key is expected in lower case.
  static USB_DEVICE_CHANGE camera(const std::string& series) {
    USB_DEVICE_CHANGE c;
    c.kind = 2;
    c.state = 1;
    c.series = series;
    c.device_id = "USB#VID_AB&PID_" + series;
    c.description = u"Phone";
    return c;
  }
  std::string write(const std::string& name, size_t size) {
    const std::string path = (dir_ / name).string();
    test::write_file(path, std::string(size, 'x'));
    return path;
  }

  // Declared before db_, so plain member destruction would release it after the database. TearDown
  // resets it by hand to get the opposite order.
  std::unique_ptr<platform::at_exit_list> at_exit_;
  fs::path dir_;
  std::unique_ptr<DatabaseSync> db_;
  // The recorded calls add up over a test until clear_calls(). Where a real thread makes the call,
  // the test passes calls() the total number expected so far, not the number since the last check.
  test::recording_import_links links_;
  platform::com_ptr<CUsbImport> service_;
  platform::com_ptr<test::recording_import_sink> sink_;
};

TEST_F(UsbImportTest, SinkCodesAndInitTwice) {
  // SetUp has already added this sink, so a second add is refused, as is removing a sink that was
  // not added. The single Directory event below shows that the refused add did not register the
  // sink twice.
  EXPECT_EQ(service_->AddEventSink(sink_.get()), E_UNEXPECTED);
  auto other = platform::make_com_object<test::recording_import_sink>();
  EXPECT_EQ(service_->RemoveEventSink(other.get()), E_UNEXPECTED);
  service_->FireImportDirectoryChanged(u"/a");
  EXPECT_EQ(sink_->take(), std::vector<std::string>{"Directory:/a"});

  EXPECT_EQ(service_->Uninit(), S_OK);  // without Init
  EXPECT_FALSE(service_->initialized());
  EXPECT_EQ(service_->Init(), S_OK);
  EXPECT_EQ(service_->Init(), S_OK);
  EXPECT_TRUE(service_->initialized());
  EXPECT_EQ(service_->Uninit(), S_OK);
  EXPECT_EQ(service_->Uninit(), S_OK);
  EXPECT_FALSE(service_->initialized());
  EXPECT_EQ(service_->Reserved(7), S_OK);
  // The interface answers QueryInterface for itself only.
  platform::com_ptr<IUsbImport> as_service;
  EXPECT_EQ(service_->QueryInterface(IUsbImport::iid, as_service.put_void()),
            S_OK);
  platform::com_ptr<IUsbImportEvents> as_events;
  EXPECT_EQ(
      service_->QueryInterface(IUsbImportEvents::iid, as_events.put_void()),
      E_NOINTERFACE);
}

// Byte sizes and the speed travel as quoted strings, while counts and the index are plain numbers.
// The largest 64-bit value, 18446744073709551615, therefore arrives digit for digit, where a JSON
// reader that keeps numbers as doubles would round it.
TEST_F(UsbImportTest, ExactEventPayloads) {
  service_->FireDeviceDetected(u"Phone X", "usb#7", u"E:");
  service_->FireImportStart(u"Camera", u"/导入的照片", 3, 2, 5000000000ULL,
                            u"Phone X", "usb#7");
  service_->FireImportProgress(1, 18446744073709551615ULL, u"1小时2分钟5秒",
                               u"/home/u/Sync/导入的照片/IMG_1.JPG", 4130000);
  service_->FireImportComplete(2, 1024, u"", false, u"Phone X");
  service_->FireImportDirectoryChanged(u"/导入的照片");
  EXPECT_EQ(
      sink_->take(),
      (std::vector<std::string>{
          R"(Detected:{"device_descriptor":"Phone X","series":"usb#7","device_name":"E:"})",
          R"(Start:{"device_name":"Camera","import_path":"/导入的照片","db_index":3,"total_cnt":2,"total_size":"5000000000","device_descriptor":"Phone X","series":"usb#7"})",
          R"(Progress:{"cur_cnt":1,"left_size":"18446744073709551615","left_time":"1小时2分钟5秒","zem_path":"/home/u/Sync/导入的照片/IMG_1.JPG","trans_speed":"4130000"})",
          R"(Complete:{"total_import_cnt":2,"total_import_size":"1024","device_name":"","device_exist":false,"device_descriptor":"Phone X"})",
          "Directory:/导入的照片"}));
}

TEST_F(UsbImportTest, ServicePostsItsWorkToItsThreads) {
  // These calls return S_OK before any work is done; the work waits in the links. SER1 was not
  // announced and no queued item has index 4, so running the first two tasks changes nothing, and
  // only the folder is checked afterwards.
  EXPECT_EQ(service_->StartImport(u"SER1"), S_OK);
  EXPECT_EQ(service_->StopImport(4), S_OK);
  EXPECT_EQ(service_->SetImportDirectory(u"/相册"), S_OK);
  EXPECT_EQ(service_->SetImportDirectory(nullptr), S_OK);  // nothing to do
  // Four calls give three names, in posting order, because the null folder posts nothing.
  // run_posted also executes the tasks, so the new folder can be read from the database right
  // after it.
  EXPECT_EQ(links_.run_posted(),
            (std::vector<std::string>{"CUsbImport::StartImport",
                                      "CUsbImport::StopImport",
                                      "CUsbImport::SetImportDirectory"}));
  std::u16string folder;
  db_->get_auto_upload_jpeg_path(&folder);
  EXPECT_EQ(folder, u"/相册");

  // With the automatic import off, a scan request only starts watching.
  EXPECT_EQ(service_->SetImportFlag(0), S_OK);
  EXPECT_EQ(service_->ScanUsbDevice(), S_OK);
  EXPECT_TRUE(usb_device_mgr::GetInstance()->watching.load());
  EXPECT_TRUE(links_.run_posted().empty());
  EXPECT_EQ(service_->SetImportFlag(5), S_OK);
  EXPECT_EQ(service_->ScanUsbDevice(), S_OK);
  // A scan takes two hops: the task on the sync thread hands the scan to the worker, which makes
  // the recorded call. Without run_posted the worker would not be asked at all.
  EXPECT_EQ(links_.run_posted(),
            std::vector<std::string>{"CUsbImport::ScanUsbDevice"});
  EXPECT_EQ(links_.calls(1), std::vector<std::string>{"scan_all_devices(0,0)"});

  // Ignoring goes to the scan worker.
  EXPECT_EQ(service_->IgnoreImport(u"SER1"), S_OK);
  EXPECT_EQ(links_.calls(2).back(), "ignore_device(SER1)");
}

TEST_F(UsbImportTest, LoadSetsSpeedAndIndex) {
  import_file_item item;
  item.name = "h1";
  item.type = 1;
  // The key is the size and the modification time written one after the other without a separator:
  // 1000 and 130000 give "1000130000". FindImportHash is asked with the same two numbers below,
  // and a size of 1001 finds nothing.
  item.tar_size_mtime = "1000130000";
  item.device_hash = "d1";
  ASSERT_TRUE(db_->put_import_item(item, 1));
  ASSERT_TRUE(db_->set_usb_version(7));
  mgr()->Load();
  // 4130000 is the speed in force after Load, before anything has been measured. The trans_speed
  // values and the speed average in the later tests start from it.
  EXPECT_EQ(mgr()->speed(), 4130000u);
  EXPECT_EQ(mgr()->usb_version(), 7);
  EXPECT_EQ(mgr()->imports_by_svr_hash().count("h1"), 1u);
  EXPECT_EQ(mgr()->imports_by_size_mtime().count("1000130000"), 1u);

  std::string hash;
  EXPECT_TRUE(mgr()->FindImportHash(u"/p/a.jpg", false, 1000, 130000, &hash));
  EXPECT_EQ(hash, "h1");
  // An empty path, or true as the second argument, gives no hash even though the size and time
  // match a record.
  EXPECT_FALSE(mgr()->FindImportHash(u"", false, 1000, 130000, &hash));
  EXPECT_FALSE(mgr()->FindImportHash(u"/p/a", true, 1000, 130000, &hash));
  EXPECT_FALSE(mgr()->FindImportHash(u"/p/a.jpg", false, 1001, 130000, &hash));
  // Marking finds the record by the same size and time. From then on the lookup leaves it out, and
  // the flag is written to the database too, so it outlasts a reload.
  mgr()->MarkImportUploaded(u"/p/a.jpg", 1000, 130000);
  EXPECT_FALSE(mgr()->FindImportHash(u"/p/a.jpg", false, 1000, 130000, &hash));
  import_file_map by_hash, by_target;
  ASSERT_TRUE(db_->load_import_items(by_hash, by_target));
  EXPECT_EQ(by_hash["h1"].is_uploaded, 1);
}

TEST_F(UsbImportTest, ImportInfoExchangeRetriesOnTheClock) {
  mgr()->SendUsbInfo();  // signed out: nothing
  links_.session = "S";
  mgr()->SendUsbInfo();
  mgr()->SendUsbInfo();  // one outstanding at a time
  EXPECT_EQ(links_.calls(), std::vector<std::string>{"send_usb_info(S,0)"});

  // A failure ends the outstanding request and arms a retry 30000 ms later. At 29999 nothing is
  // due; the one remaining millisecond runs the retry, which sends the second request.
  mgr()->NotifyUpdateUsbInfoFailed(171, 0);
  EXPECT_FALSE(mgr()->usb_info_in_flight());
  EXPECT_TRUE(links_.advance(29999).empty());
  EXPECT_EQ(
      links_.advance(1),
      std::vector<std::string>{"sync_usb_info_mgr::NotifyUpdateUsbInfoFailed"});
  EXPECT_EQ(links_.calls().size(), 2u);

  cmd_plexa_usb_import_resp reply;
  reply.number = 9;
  reply.text = u"/相册";
  reply.files.resize(2);
  reply.files[0].type = 1;
  reply.files[0].name = "h1";
  reply.files[1].type = 2;
  reply.files[1].name = "h2";
  // The reply's number becomes the version, both in memory and in the database. Its files are
  // stored as already uploaded, although the reply itself sets no such flag, and this keeps them
  // from being taken for files still to be sent.
  mgr()->OnUsbInfoReply(reply);
  EXPECT_FALSE(mgr()->usb_info_in_flight());
  EXPECT_EQ(mgr()->usb_version(), 9);
  int32_t stored = 0;
  db_->get_usb_version(&stored);
  EXPECT_EQ(stored, 9);
  EXPECT_EQ(mgr()->imports_by_svr_hash().at("h2").type, 2);
  EXPECT_EQ(mgr()->imports_by_svr_hash().at("h2").is_uploaded, 1);
  import_file_map by_hash, by_target;
  ASSERT_TRUE(db_->load_import_items(by_hash, by_target));
  EXPECT_EQ(by_hash.size(), 2u);

  // An empty folder: the client hears the default, the store keeps its own.
  reply.text.clear();
  reply.files.clear();
  mgr()->OnUsbInfoReply(reply);
  std::u16string folder;
  db_->get_auto_upload_jpeg_path(&folder);
  EXPECT_EQ(folder, u"/相册");
  EXPECT_EQ(sink_->take(), (std::vector<std::string>{"Directory:/相册",
                                                     "Directory:/导入的照片"}));
}

TEST_F(UsbImportTest, FolderChangeRetriesAndHoldsBackImportInfo) {
  links_.session = "S";
  mgr()->SendUsbInfo();
  // A folder change cancels the import-info request in flight, stores the folder at once and then
  // sends it. The second change is dropped completely: the database still holds the first folder.
  mgr()->ApplyImportDirectory(u"/新");
  mgr()->ApplyImportDirectory(u"/other");  // one outstanding: dropped
  EXPECT_EQ(links_.calls(),
            (std::vector<std::string>{"send_usb_info(S,0)", "cancel_usb_info",
                                      "send_import_folder(/新,S)"}));
  std::u16string folder;
  db_->get_auto_upload_jpeg_path(&folder);
  EXPECT_EQ(folder, u"/新");

  // A reply arriving meanwhile changes no folder.
  cmd_plexa_usb_import_resp reply;
  reply.text = u"/server";
  mgr()->OnUsbInfoReply(reply);
  EXPECT_TRUE(sink_->take().empty());

  links_.clear_calls();
  // The folder retry waits 15000 ms, half the time of the import-info retry. While it is pending
  // SendUsbInfo does nothing, so the only call recorded after the clock moves is the folder being
  // sent again; OnSetCfgInfoDone lifts the block.
  mgr()->NotifySetSvrCfgInfoFailed(161, 0);
  EXPECT_TRUE(mgr()->cfg_retry_pending());
  mgr()->SendUsbInfo();  // held back by the pending retry
  EXPECT_TRUE(links_.advance(14999).empty());
  links_.advance(1);
  EXPECT_EQ(links_.calls(),
            std::vector<std::string>{"send_import_folder(/新,S)"});
  mgr()->OnSetCfgInfoDone();
  EXPECT_FALSE(mgr()->cfg_retry_pending());
  mgr()->SendUsbInfo();
  EXPECT_EQ(links_.calls().back(), "send_usb_info(S,0)");
}

// Only the handover is done by the queue and the import thread. After it the test plays the device
// import itself and calls the manager in the order used here: total, files, completion.
TEST_F(UsbImportTest, OneDeviceImportStartProgressComplete) {
  mgr()->Load();
  announce_and_start(disk("SER1", u"/media/card"));
  EXPECT_EQ(links_.calls(1),
            std::vector<std::string>{"import_device(SER1,0,0)"});
  EXPECT_FALSE(mgr()->idle());
  EXPECT_TRUE(usb_import_dispatcher::import_running());
  // The index is given when the import starts. It goes out as db_index in the Start event and
  // later selects the rows of this device in LoadDeviceImports.
  const int32_t index = mgr()->current_device().db_index;
  EXPECT_GT(index, 0);

  mgr()->OnTotalFileCnt(2, 3000);
  const std::string path = write("IMG_1.JPG", 1000);
  import_file_item item;
  ASSERT_TRUE(
      fill_local_import_item(utf8_to_utf16(path), "dev1", "hash1", item));
  item.size = 1000;
  item.local_path = local_path(utf8_to_utf16(path));
  // The item's size comes off the announced total, 3000 - 1000 = 2000 left. At 4130000 bytes a
  // second that is less than one second, which is still shown as "1秒".
  mgr()->OnAddNewFile(item);
  mgr()->OnFileProgress(2000, u"");  // a file that was there already
  // Both files moved the progress to 2 of 2 with 0 left, but only the new one counts as imported,
  // so Complete reports 1 file and 1000 bytes.
  mgr()->OnDeviceImportComplete(nullptr, 1, true);
  const std::string i = std::to_string(index);
  EXPECT_EQ(
      sink_->take(),
      (std::vector<std::string>{
          R"(Start:{"device_name":"/media/card","import_path":"/导入的照片","db_index":)" +
              i +
              R"(,"total_cnt":2,"total_size":"3000","device_descriptor":"CARD","series":"SER1"})",
          R"(Progress:{"cur_cnt":1,"left_size":"2000","left_time":"1秒","zem_path":")" +
              path + R"(","trans_speed":"4130000"})",
          R"(Progress:{"cur_cnt":2,"left_size":"0","left_time":"1秒","zem_path":"","trans_speed":"4130000"})",
          R"(Complete:{"total_import_cnt":1,"total_import_size":"1000","device_name":"/media/card","device_exist":true,"device_descriptor":"CARD"})"}));
  // The queue is empty now: the import thread stopped.
  EXPECT_TRUE(mgr()->idle());
  EXPECT_TRUE(queue()->items().empty());
  EXPECT_FALSE(usb_import_dispatcher::import_running());
  import_file_map rows;
  // The same record is found in two places: in the database under the device's index, keyed by the
  // device hash, and in memory, where that hash leads to the name "hash1".
  mgr()->LoadDeviceImports(index, &rows);
  EXPECT_EQ(rows.count("dev1"), 1u);
  EXPECT_EQ(mgr()->imports_by_device_hash().at("dev1").name, "hash1");
}

TEST_F(UsbImportTest, CameraNamesAndEmptyDevice) {
  mgr()->Load();
  announce_and_start(camera("CAM1"));
  ASSERT_EQ(links_.calls(1).size(), 1u);
  EXPECT_EQ(mgr()->current_device().device_key, "usb#vid_ab&pid_cam1");
  // With no files to import there is no Start event and no speed timer, yet completion is still
  // reported. A listener cannot count on a Start before each Complete.
  mgr()->OnTotalFileCnt(0, 0);
  EXPECT_FALSE(mgr()->speed_timer_running());
  mgr()->OnDeviceImportComplete(nullptr, 0, false);
  EXPECT_EQ(
      sink_->take(),
      std::vector<std::string>{
          R"(Complete:{"total_import_cnt":0,"total_import_size":"0","device_name":"","device_exist":false,"device_descriptor":"Phone"})"});

  announce_and_start(camera("CAM2"));
  ASSERT_EQ(links_.calls(2).size(), 2u);
  // With no path to show, Start calls the device "Camera". The test ends with this import still
  // open; StopAll in TearDown ends it.
  mgr()->OnTotalFileCnt(1, 10);
  EXPECT_TRUE(mgr()->speed_timer_running());
  const auto events = sink_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind(R"(Start:{"device_name":"Camera",)", 0), 0u)
      << events[0];
}

// Zero is shown as one second, and units that are zero are left out: 90061 is 86400 + 3600 + 60 +
// 1 and names all four units, while 3600 gives the hour alone.
TEST_F(UsbImportTest, SpeedSamplesAndRemainingTime) {
  struct {
    uint32_t seconds;
    const char16_t* text;
  } table[] = {{0, u"1秒"},
               {59, u"59秒"},
               {60, u"1分钟"},
               {3600, u"1小时"},
               {3725, u"1小时2分钟5秒"},
               {86400, u"1天"},
               {90061, u"1天1小时1分钟1秒"}};
  for (const auto& row : table)
    EXPECT_EQ(left_time_text(row.seconds), row.text) << row.seconds;

  mgr()->Load();
  mgr()->OnTotalFileCnt(3, 10000000);
  mgr()->OnFileProgress(1000000, u"");
  EXPECT_EQ(mgr()->speed(), 4130000u);  // no sample yet
  EXPECT_EQ(links_.advance(2000),
            std::vector<std::string>{"sync_usb_info_mgr::speed_timer"});
  // The timer tick only makes a sample due; the next progress call takes it. Two calls of 1000000
  // bytes over 2 seconds make 1000000 a second, and the mean with the old 4130000 is 2565000.
  mgr()->OnFileProgress(1000000, u"");
  EXPECT_EQ(mgr()->speed(), (4130000u + 2000000u / 2) / 2);
  sink_->take();

  // A speed decayed to nothing still gives a remaining time.
  for (int n = 0; n < 30; ++n) {
    links_.advance(2000);
    mgr()->OnFileProgress(0, u"");
  }
  // Each idle sample halves the speed, and 22 halvings bring 2565000 down to 0, so 30 rounds are
  // enough. The remaining time then divides by 1 instead of 0: 8000000 bytes become 8000000
  // seconds, or 92 days, 14 hours, 13 minutes and 20 seconds. The count of 32 is the 2 earlier
  // calls plus these 30.
  EXPECT_EQ(mgr()->speed(), 0u);
  EXPECT_EQ(
      sink_->take().back(),
      R"(Progress:{"cur_cnt":32,"left_size":"8000000","left_time":"92天14小时13分钟20秒","zem_path":"","trans_speed":"0"})");
  // More than announced leaves nothing, not a wrapped count.
  mgr()->OnFileProgress(9000000, u"");
  EXPECT_EQ(mgr()->left_size(), 0u);

  mgr()->OnDeviceImportComplete(nullptr, 3, true);
  EXPECT_FALSE(mgr()->speed_timer_running());
  // Stopping does not take back a tick that is already armed. That tick runs once without arming
  // another, so the second advance finds nothing.
  links_.advance(2000);  // the last armed tick finds the timer stopped
  EXPECT_TRUE(links_.advance(2000).empty());
}

TEST_F(UsbImportTest, CopiesOfKnownContentGetNumberedNames) {
  const fs::path folder = dir_ / "import";
  fs::create_directories(folder);
  const std::u16string target = utf8_to_utf16((folder / "IMG_1.jpg").string());
  EXPECT_EQ(numbered_copy_target(target, u"/s/IMG_1.jpg"), target);
  test::write_file((folder / "IMG_1.jpg").string(), "a");
  test::write_file((folder / "IMG_1(1).jpg").string(), "b");
  // IMG_1.jpg and IMG_1(1).jpg are both taken, so the number goes up to 2. The extension comes
  // from the source name, not the target: a source without one yields "IMG_1(1)", which is free
  // because the existing file ends in .jpg.
  EXPECT_EQ(numbered_copy_target(target, u"/s/IMG_1.jpg"),
            utf8_to_utf16((folder / "IMG_1(2).jpg").string()));
  EXPECT_EQ(numbered_copy_target(target, u"/s/noext"),
            utf8_to_utf16((folder / "IMG_1(1)").string()));

  mgr()->Load();
  mgr()->OnTotalFileCnt(2, 200);
  sink_->take();
  COPY_FILE copy;
  copy.target = target;
  copy.size = 100;
  copy.source = utf8_to_utf16(write("staged.jpg", 100));
  copy.device_hash = "dev9";
  copy.svr_hash = "hash9";
  copy.target_key = "key9";
  // The target key is not known to the links yet, so the 100 bytes are counted, leaving 100 of
  // 200, and the staged file stays where it is.
  mgr()->OnCopyFile(copy);  // not in the download table: counted only
  EXPECT_TRUE(fs::exists(utf16_to_utf8(copy.source)));
  links_.known_target_key = "key9";
  // Now that the key is known, the staged file is moved to the next free name, the imported count
  // is raised, and the content is remembered under its server hash. The event carries the numbered
  // path, not the requested target.
  mgr()->OnCopyFile(copy);
  const std::string moved = (folder / "IMG_1(2).jpg").string();
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(utf16_to_utf8(copy.source)));
  EXPECT_EQ(links_.calls(), std::vector<std::string>{"add_imported_count"});
  const auto events = sink_->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("cur_cnt":1,"left_size":"100")"),
            std::string::npos);
  EXPECT_NE(events[1].find(R"("zem_path":")" + moved + "\""),
            std::string::npos);
  EXPECT_EQ(mgr()->imports_by_svr_hash().at("hash9").device_hash, "dev9");
}

TEST_F(UsbImportTest, QueueRulesAndStops) {
  mgr()->Load();
  // DoNext with nothing queued stops the import thread.
  USB_DEVICE_ITEM out;
  EXPECT_FALSE(queue()->DoNext({}, &out));
  EXPECT_FALSE(usb_import_dispatcher::import_running());

  announce_and_start(disk("A", u"/media/a"));  // handed over at once
  ASSERT_EQ(links_.calls(1).size(), 1u);
  announce_and_start(disk("B", u"/media/b"));
  announce_and_start(disk("C", u"/media/c"));
  // The same drive again, with a new identity: it replaces its waiting item
  // and goes to the end of the queue.
  announce_and_start(disk("B2", u"/media/b"));
  // Requested already, or never announced: nothing is queued.
  queue()->StartDevice("C");
  queue()->StartDevice("nobody");
  std::vector<std::string> order;
  for (const auto& item : queue()->items())
    order.push_back(item.series + (item.started ? "*" : ""));
  // The star marks the item handed to the import thread. B is gone because B2 has the same path,
  // although its series differs, and C has moved up. C's state of 2 is why the second request for
  // it was ignored.
  EXPECT_EQ(order, (std::vector<std::string>{"A*", "C", "B2"}));
  EXPECT_EQ(queue()->devices().at("C").state, 2);

  // An index no queued device has: nothing happens while an import runs.
  queue()->StopImport(9999);
  EXPECT_EQ(queue()->items().size(), 3u);
  EXPECT_FALSE(mgr()->idle());
  // Stopping the running import hands the next device over.
  queue()->StopImport(static_cast<uint32_t>(queue()->items()[0].db_index));
  EXPECT_EQ(links_.calls(2).back(), "import_device(C,0,0)");
  EXPECT_TRUE(usb_import_dispatcher::import_running());
  EXPECT_EQ(queue()->items().front().series, "C");

  // The sync's stop ends the import and removes the queue and the thread.
  queue()->StopAll();
  EXPECT_TRUE(queue()->items().empty());
  EXPECT_FALSE(usb_import_dispatcher::import_running());
  EXPECT_FALSE(usb_import_dispatcher::exists());
}

TEST_F(UsbImportTest, ScansRunOnTheWorkerAndComeBackAfterAStop) {
  // A scan starts the worker if none is running. Shutdown ends that worker but does not bar a
  // later start, which AdvCameraPre shows below.
  mgr()->AdvInitPre();
  EXPECT_EQ(links_.calls(1), std::vector<std::string>{"scan_all_devices(0,0)"});
  EXPECT_TRUE(advance_usbimport::scan_worker_running());
  advance_usbimport::Shutdown();
  EXPECT_FALSE(advance_usbimport::scan_worker_running());

  mgr()->AdvCameraPre();  // a new worker
  // The first entry is the scan made before the shutdown, since the record was not cleared. The
  // new worker adds the other two, in this order.
  EXPECT_EQ(links_.calls(3),
            (std::vector<std::string>{"scan_all_devices(0,0)", "E1117",
                                      "watch_portable_devices"}));
  EXPECT_TRUE(advance_usbimport::scan_worker_running());
}

}  // namespace
}  // namespace engine
