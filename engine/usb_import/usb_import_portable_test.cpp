// The portable-device side of the photo import over folder-tree devices
// (platform/portable/portable_device.h): the scanner's probe on the real
// scan worker, the importer on the test thread or, for its ticks, on the
// real import thread; both on a manual clock. Posts to the sync thread wait
// in the test links and run against a real usbimport.db, so a completion
// reaches the service's sink.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "engine/core/ct_data.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/advance_camera_scan.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/device_bind_wnd.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/test_jpeg.h"
#include "engine/usb_import/usb_camera_import.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "engine/usb_import/usb_import_test_links.h"
#include "platform/base/at_exit.h"
#include "platform/base/clock.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/portable/portable_device.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The test links, joined to the scanner and the importer as the engine's
// assembly joins them.
class portable_links : public test::recording_import_links {
 public:
  void watch_portable_devices(const import_file_map& keys,
                              const import_file_map& hashes) override {
    // Runs directly on the calling thread, without a post of its own, so the caller has to be on
    // the scan worker already.
    advance_camera_scan::GetInstance()->watch_portable_devices(keys, hashes);
  }
  void import_device(const std::u16string& server_folder,
                     std::unique_ptr<import_file_map> known,
                     std::unique_ptr<import_file_map> device,
                     const USB_DEVICE_ITEM& item) override {
    usb_import_dispatcher::ImportCamera(server_folder, *known, *device, item);
  }
  void add_imported_count() override {
    // Passes the count on to the importer, where the tests read it through imported_count().
    usb_camera_import::GetInstance()->add_imported_count();
  }
};

// A photo of its own for each seed (longer than the 33 bytes a content
// hash needs).
std::string usb_import_portable_picture(int seed) {
  // The month is 1 + seed % 9, which stays one digit behind the "0": seed 4 gives "2014:05:02
  // 15:30:00". Seeds nine apart share a date.
  test::exif_fields exif;
  exif.date = "2014:0" + std::to_string(1 + seed % 9) + ":02 15:30:00";
  // The tail of seed + 1 bytes, each holding the seed, sets apart pictures whose dates coincide:
  // seeds 1 and 10 both fall in month 02 but end in 2 and 11 extra bytes, so size and content
  // differ.
  return test::make_test_jpeg(32, 16, exif) +
         std::string(static_cast<size_t>(seed + 1), static_cast<char>(seed));
}

class PortableImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the first GetInstance call below, and dropped in TearDown once both threads have
    // been stopped.
    at_exit_ = std::make_unique<platform::at_exit_list>();
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "sync");
    fs::create_directories(dir_ / "devices");
    // No removable disks: an empty machine below the sysinfo root.
    fs::create_directories(dir_ / "machine");
    platform::set_sysinfo_root((dir_ / "machine").string());
    // The staging folder is derived from the sync root, so the root has to be set before an
    // importer or a probe runs. A failed assertion here makes the framework skip the test body.
    ASSERT_TRUE(set_sync_root_path(
        local_path(utf8_to_utf16((dir_ / "sync").string()))));
    platform::set_portable_device_root((dir_ / "devices").string());
    db_ = std::make_unique<DatabaseSync>();
    ASSERT_TRUE(db_->open_sync_db(utf8_to_utf16(dir_.string())));
    fs::create_directories(dir_ / "helper");
    // The folder is empty, so no rotation program is found in it, whatever the machine has
    // installed.
    usb_import_dispatcher::GetInstance()->SetHelperFolder(
        utf8_to_utf16((dir_ / "helper").string()));
    set_usb_import_links(&links_);
    sync_usb_info_mgr::GetInstance()->set_database(db_.get());
    service_ = platform::make_com_object<CUsbImport>();
    sync_usb_info_mgr::GetInstance()->set_events(service_.get());
    sink_ = platform::make_com_object<test::recording_import_sink>();
    ASSERT_EQ(service_->AddEventSink(sink_.get()), S_OK);
    // The manual clock is in place before the scan worker starts, so the worker's timers move with
    // clock_.advance and not with real time.
    platform::set_current_clock_for_testing(&clock_);
    get_advance_usbimport()->Start();
    // The statistic is process-wide; counts left by an earlier test would show up in this one's
    // checks.
    clear_usb_import_statistic();
  }
  void TearDown() override {
    // Both threads end first. Their tasks use the clock, the links and the database, which are
    // taken away further down.
    advance_usbimport::Shutdown();
    usb_import_dispatcher::DeleteInstance();
    DeviceBindWnd::GetInstance()->Destroy();
    // A factory set by a test may hold references to that test's local variables, so it must not
    // stay installed after the test.
    DeviceBindWnd::set_watcher_factory(nullptr);
    platform::set_current_clock_for_testing(nullptr);
    usb_camera_import::set_buffer_allocator_for_testing(nullptr);
    service_->RemoveEventSink(sink_.get());
    service_.reset();
    at_exit_.reset();
    // The links object is a member of the fixture and was installed by address; the standalone
    // object has to take its place before the fixture is destroyed.
    set_usb_import_links(nullptr);
    // The manager was given a plain pointer to this database, so it is closed after the service,
    // the at-exit list and the links have gone.
    db_.reset();
    platform::set_portable_device_root("");
    platform::set_sysinfo_root("/");
    clear_usb_import_statistic();
  }

  // A device folder with its ".device" lines.
  void device(const std::string& id, const std::string& settings = "") {
    fs::create_directories(dir_ / "devices" / id);
    // The settings are key=value lines, such as "friendly_name=My Phone\n". Opening the stream
    // truncates the file, so a second call for the same id replaces the settings and does not add
    // to them.
    std::ofstream(dir_ / "devices" / id / ".device") << settings;
  }
  // A file below the devices' folder ("<device>/<storage>/...").
  void put(const std::string& rel, const std::string& bytes) {
    const fs::path p = dir_ / "devices" / rel;
    // Missing parents are made, so a storage such as "phone/int" comes into being with its first
    // file.
    fs::create_directories(p.parent_path());
    test::write_file(p.string(), bytes);
  }
  std::u16string import_folder() const {
    return utf8_to_utf16((dir_ / "sync" / "imp").string());
  }
  std::u16string staging() const {
    return usb_import_dispatcher::staging_folder(
        utf8_to_utf16((dir_ / "sync").string()));
  }
  // The names of the files in the import folder.
  std::set<std::string> imported() const {
    std::set<std::string> out;
    // With an error code the iterator does not throw on a missing folder but equals the end, so
    // the set is empty. Tests that remove the import folder and then import nothing rely on this.
    std::error_code ec;
    for (const auto& e :
         fs::directory_iterator(utf16_to_utf8(import_folder()), ec))
      out.insert(e.path().filename().string());
    return out;
  }
  // Sets the importer up for a device (the maps as given).
  usb_camera_import* importer(const import_file_map& device_files = {}) {
    // The importer is a singleton: a test that sets it up again calls Reset first, so that counts
    // from one case do not run into the next.
    usb_camera_import* camera = usb_camera_import::GetInstance();
    USB_DEVICE_ITEM item;
    item.is_camera = true;
    camera->init(staging(), import_folder(), {}, device_files, item);
    return camera;
  }
  // The device key a folder device gives its object.
  std::string key_of(const std::string& device_id, const std::string& rel) {
    // Opens the same folder through a manager of its own and builds the key from the object's
    // name, size and creation date. Object ids are "o:" and the path below the device, such as
    // "o:int/DCIM/a.jpg". The key has to be taken after the file is written, since the size is
    // part of it.
    auto m = platform::make_folder_device_manager((dir_ / "devices").string());
    std::unique_ptr<platform::portable_device> d;
    platform::portable_client_info client;
    client.read_only = true;
    EXPECT_EQ(platform::portable_open::ok, m->open(device_id, client, &d));
    platform::portable_object o;
    EXPECT_TRUE(d->properties("o:" + rel, &o));
    std::string key;
    device_object_key(o.original_name, o.size, o.date_created, key);
    return key;
  }

  // Runs fn on the scan worker and waits for its end, so fn may capture locals by reference. The
  // worker must be running, and the caller must not be on it, or the wait would not end. With an
  // empty fn this is a barrier: tasks queued earlier have run when it returns.
  void on_worker(const std::function<void()>& fn) {
    std::promise<void> done;
    get_advance_usbimport()->PostTask(FROM_HERE, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  void on_import_thread(const std::function<void()>& fn) {
    std::promise<void> done;
    // PostTask answers false when the thread is not running. The assertion leaves before the wait,
    // which would otherwise last for ever because nothing would set the promise.
    ASSERT_TRUE(usb_import_dispatcher::GetInstance()->PostTask(FROM_HERE, [&] {
      fn();
      done.set_value();
    }));
    done.get_future().wait();
  }
  advance_camera_scan* scanner() { return advance_camera_scan::GetInstance(); }
  // Keeps the order in which the sink was told, so callers can compare against an ordered list of
  // devices.
  std::vector<std::string> detected() {
    std::vector<std::string> out;
    for (const std::string& e : sink_->events()) {
      if (e.starts_with("Detected:"))
        out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<platform::at_exit_list> at_exit_;
  fs::path dir_;
  std::unique_ptr<DatabaseSync> db_;
  platform::manual_clock clock_;
  portable_links links_;
  platform::com_ptr<CUsbImport> service_;
  platform::com_ptr<test::recording_import_sink> sink_;
};

// --- Names ---

TEST(PortableNames, AppleNamesAndTheUnspecifiedExtension) {
  // A readable date goes in front of the original name, month and day padded to two digits, the
  // time as its bare digits: "9:05:07" becomes "90507". Where the date is missing, has other
  // separators or a month of 13, the name falls back to "IMG_", the given hash text and the
  // original extension.
  const struct {
    std::string created;
    std::string expected;
  } imports[] = {
      {"2013/1/2 15:30:00", "20130102_153000_IMG_0001.JPG"},
      {"2013/12/31 9:05:07", "20131231_90507_IMG_0001.JPG"},
      {"2013/1/2", "20130102_IMG_0001.JPG"},
      {"", "IMG_1a2b3c4d.JPG"},
      {"2013-01-02 15:30:00", "IMG_1a2b3c4d.JPG"},
      {"2013/13/2 15:30:00", "IMG_1a2b3c4d.JPG"},
      {"x/1/2 1:00:00", "IMG_1a2b3c4d.JPG"},
      // Only digits of the device's text reach the name.
      {"2013/1/2 ../../x", "20130102_IMG_0001.JPG"},
      {"2013/1/2 1/2\\3", "20130102_123_IMG_0001.JPG"},
  };
  for (const auto& c : imports) {
    EXPECT_EQ(c.expected, utf16_to_utf8(apple_import_name(
                              c.created, "1a2b3c4d", u"IMG_0001.JPG")))
        << c.created;
  }
  // The probe name reads the colon-separated EXIF date and ends in the hash text and the
  // extension, not in the object's own name.
  EXPECT_EQ("20130102_153000_IMG_1a2b3c4d.jpg",
            utf16_to_utf8(apple_probe_name("2013:01:02 15:30:00", "1a2b3c4d",
                                           u".jpg")));
  EXPECT_EQ("IMG_1a2b3c4d.jpg",
            utf16_to_utf8(apple_probe_name("", "1a2b3c4d", u".jpg")));
  // Without a time part both underscores stay, which gives "2013__IMG_t". In the next check the
  // dots and the slash before "15:30" are dropped, as just digits are kept.
  EXPECT_EQ("2013__IMG_t", utf16_to_utf8(apple_probe_name("2013", "t", u"")));
  EXPECT_EQ("20130102_1530_IMG_t.jpg",
            utf16_to_utf8(apple_probe_name("2013:01:02 ../15:30", "t", u".jpg")));

  // The match is on the start of the text and respects case; "Appl" is too short to match.
  EXPECT_TRUE(is_apple_description(u"Apple iPhone"));
  EXPECT_FALSE(is_apple_description(u"Appl"));
  EXPECT_FALSE(is_apple_description(u"apple iPhone"));
  // The split is at the first dot, not the last, so "a.b.jpg" gives "b.jpg", which is no photo
  // extension. A name without a dot comes back whole.
  EXPECT_EQ("mts", text_after_first_dot("clip.mts"));
  EXPECT_EQ("b.jpg", text_after_first_dot("a.b.jpg"));
  EXPECT_EQ("README", text_after_first_dot("README"));
}

// --- The copy of an object ---

class chunk_reader : public platform::portable_reader {
 public:
  // Serves its data in pieces no larger than asked for. With fail_at_end the error comes after the
  // last byte, so a copy has already written the whole content when it learns of the failure.
  explicit chunk_reader(std::string data, bool fail_at_end = false)
      : data_(std::move(data)), fail_at_end_(fail_at_end) {}
  int64_t read(char* buffer, size_t size) override {
    // Remembers the largest request, which shows the buffer size that CopyStream really used.
    largest_ask = std::max(largest_ask, size);
    if (pos_ == data_.size())
      return fail_at_end_ ? -1 : 0;
    const size_t n = std::min(size, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  size_t largest_ask = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
  bool fail_at_end_;
};

TEST(PortableCopy, TheBufferIsClampedAndFailuresAreFailedCopies) {
  // At 300 KiB the smallest buffer needs five reads that bring data, four full ones and one of 44
  // KiB, while the larger buffers take it in one. Both the loop and the single read are covered.
  const std::string data(300 * 1024, 'd');
  // Proposals below 64 KiB are raised to it and those above 4 MiB cut down to it: 1 becomes 65536,
  // 1000000 stays as it is, and 1 << 30 becomes 4194304. SIZE_MAX shows that the clamp does not
  // overflow.
  const struct {
    size_t proposed;
    size_t used;
  } cases[] = {
      {0, 64 * 1024},
      {1, 64 * 1024},
      {64 * 1024, 64 * 1024},
      {1000 * 1000, 1000 * 1000},
      {size_t{1} << 30, 4 * 1024 * 1024},
      {SIZE_MAX, 4 * 1024 * 1024},
  };
  const fs::path dir = fresh_test_folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    EXPECT_EQ(c.used, copy_buffer_size(c.proposed));
    const std::string path = (dir / "out").string();
    // The same file serves each case, so it is truncated; left-over bytes would otherwise spoil
    // the comparison of the content.
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    chunk_reader reader(data);
    uint64_t written = 0;
    EXPECT_TRUE(usb_camera_import::CopyStream(fd, reader, c.proposed, &written));
    ::close(fd);
    EXPECT_EQ(data.size(), written);
    // The request is for the full buffer even when less data is left, so this holds for buffers
    // larger than the data too.
    EXPECT_EQ(c.used, reader.largest_ask);
    EXPECT_EQ(data, test::read_file(path));
  }
  // A failed read, and a buffer that cannot be had.
  const int fd = ::open((dir / "bad").c_str(), O_CREAT | O_WRONLY, 0644);
  // Here the error follows 300 KiB of good data, and the result must still be false: a copy counts
  // as complete only when the reader ends with 0.
  chunk_reader failing(data, /*fail_at_end=*/true);
  uint64_t written = 0;
  EXPECT_FALSE(usb_camera_import::CopyStream(fd, failing, 0, &written));
  usb_camera_import::set_buffer_allocator_for_testing(
      [](size_t) -> char* { return nullptr; });
  chunk_reader fine(data);
  EXPECT_FALSE(usb_camera_import::CopyStream(fd, fine, 0, &written));
  // Without a buffer the copy fails before its first read: the reader was asked for nothing and
  // the byte count is 0.
  EXPECT_EQ(0u, written);
  EXPECT_EQ(0u, fine.largest_ask);
  usb_camera_import::set_buffer_allocator_for_testing(nullptr);
  ::close(fd);
}

// --- The importer ---

TEST_F(PortableImportTest, TheWalkFindsTheCameraFoldersItMay) {
  const struct {
    std::string name;
    std::string settings;
    std::vector<std::string> files;
    // In "limited", a/Other/DCIM and b/x/DCIM lie too deep for their storages and c is the third
    // storage. In "deep" the changed storage id lifts the depth limit, yet misc stays out, being
    // neither DCIM nor Pictures. In "dots", a.b.jpg is dropped because the text after its first
    // dot is "b.jpg", while e.JPG passes.
    std::set<std::string> expected;
  } cases[] = {
      // Below the storages s10001 and s20001 only their top level; a
      // storage met after them is not descended.
      {"limited",
       "",
       {"a/DCIM/100/a1.jpg", "a/Pictures/a2.jpg", "a/Other/DCIM/a3.jpg",
        "b/x/DCIM/b1.jpg", "b/DCIM/b2.jpg", "c/DCIM/c1.jpg"},
       {"a1.jpg", "a2.jpg", "b2.jpg"}},
      // Other storage ids: every DCIM and Pictures at any depth.
      {"deep",
       "storage.a=s10002\n",
       {"a/x/y/DCIM/d1.jpg", "a/Pictures/d2.jpg", "a/misc/d3.jpg",
        "a/z/Pictures/deeper/d4.jpg"},
       {"d1.jpg", "d2.jpg", "d4.jpg"}},
      // Dot objects with all below them; unspecified objects by the text
      // after their first dot.
      {"dots",
       "type.a/DCIM/a.b.jpg=unspecified\ntype.a/DCIM/e.JPG=unspecified\n",
       {"a/DCIM/.thumbnails/t.jpg", "a/DCIM/.hidden.jpg", "a/DCIM/clip.mts",
        "a/DCIM/notes.txt", "a/DCIM/a.b.jpg", "a/DCIM/e.JPG",
        "a/DCIM/sub/s.mp4"},
       {"clip.mts", "e.JPG", "s.mp4"}},
  };
  // The scan below runs on the test thread, but the importer polls import_running and would end
  // early if the dispatcher had not been started.
  usb_import_dispatcher::GetInstance()->Start();  // import_running
  int seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The devices and the import folder are both emptied, so names from the previous case cannot
    // satisfy or break this one.
    fs::remove_all(dir_ / "devices");
    fs::remove_all(utf16_to_utf8(import_folder()));
    device(c.name, c.settings);
    // The seed keeps growing across the cases, so no two files have the same content.
    for (const std::string& f : c.files)
      put(c.name + "/" + f, usb_import_portable_picture(++seed));
    links_.clear_posted();
    usb_camera_import* camera = importer();
    EXPECT_EQ(0, camera->ScanDevices());
    EXPECT_EQ(c.expected.size(), camera->new_count());
    EXPECT_EQ(c.expected, imported());
    const std::vector<std::string> posted = links_.posted_names();
    // Guards the index below. The total has to be the first report, ahead of the files it covers.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ("usb_import_dispatcher::NotifyTotalFileCnt", posted[0]);
    camera->Reset();
  }
}

TEST_F(PortableImportTest, CountsThenImportsWhatIsNewToTheDevice) {
  device("phone", "friendly_name=My Phone\ndescription=Android\n");
  const std::string a = usb_import_portable_picture(1);
  const std::string b = usb_import_portable_picture(2);
  const std::string c = usb_import_portable_picture(3);
  put("phone/int/DCIM/a.jpg", a);
  put("phone/int/DCIM/b.jpg", b);
  put("phone/int/DCIM/c.jpg", c);
  import_file_map device_files;
  // Membership is what counts: a default item under the key of a.jpg is enough to make that photo
  // known to the device.
  device_files[key_of("phone", "int/DCIM/a.jpg")] = import_file_item();

  usb_import_dispatcher::GetInstance()->Start();
  usb_camera_import* camera = importer(device_files);
  EXPECT_EQ(0, camera->ScanDevices());
  EXPECT_EQ(2u, camera->new_count());
  // With a.jpg left out, the size is that of b and c alone.
  EXPECT_EQ(b.size() + c.size(), camera->new_size());
  // The pending keys keep the order of the walk, b before c.
  EXPECT_EQ((std::vector<std::string>{key_of("phone", "int/DCIM/b.jpg"),
                                      key_of("phone", "int/DCIM/c.jpg")}),
            camera->pending_keys());
  // The total is posted once, before the copying, and is followed by one report for each of the
  // two new files.
  EXPECT_EQ((std::vector<std::string>{
                "usb_import_dispatcher::NotifyTotalFileCnt",
                "usb_import_dispatcher::NotifyAddNewFile",
                "usb_import_dispatcher::NotifyAddNewFile"}),
            links_.posted_names());
  EXPECT_EQ((std::set<std::string>{"b.jpg", "c.jpg"}), imported());
  EXPECT_EQ(2, camera->imported_count());
  // Nothing is left in the staging folder.
  for (const auto& e : fs::recursive_directory_iterator(
           utf16_to_utf8(staging())))
    EXPECT_TRUE(e.is_directory()) << e.path();

  // Imported files are known for the rest of the run: a second scan finds
  // nothing new and reports no total.
  camera->Reset();
  links_.clear_posted();
  // The test extends the map itself. With the keys of a, b and c in it, each object the second
  // scan meets is already known, so the count is 0 and no total is posted.
  device_files[key_of("phone", "int/DCIM/b.jpg")] = import_file_item();
  device_files[key_of("phone", "int/DCIM/c.jpg")] = import_file_item();
  camera = importer(device_files);
  EXPECT_EQ(0, camera->ScanDevices());
  EXPECT_EQ(0u, camera->new_count());
  EXPECT_TRUE(links_.posted_names().empty());
}

TEST_F(PortableImportTest, AppleDevicesNameTheirPhotosByCreationDate) {
  const std::string photo = usb_import_portable_picture(4);
  std::string hash;
  {
    // The content hash is computed from a file, so the photo is written outside both the device
    // and the sync folder, where it cannot be picked up or counted as imported.
    const fs::path tmp = dir_ / "probe.jpg";
    test::write_file(tmp.string(), photo);
    ASSERT_TRUE(compute_content_hash(utf8_to_utf16(tmp.string()), hash));
  }
  // The three cases share one object name and content. The first differs from the third in the
  // description alone, which shows that a creation date by itself does not change the name; the
  // second shows the hash name used when an Apple device gives no date.
  const struct {
    std::string description;
    std::string date;
    std::string lands_as;
  } cases[] = {
      {"Apple iPhone", "2013/1/2 15:30:00", "20130102_153000_IMG_0001.JPG"},
      {"Apple iPhone", "", "IMG_" + crc_text(hash) + ".JPG"},
      {"Android", "2013/1/2 15:30:00", "IMG_0001.JPG"},
  };
  usb_import_dispatcher::GetInstance()->Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description + " " + c.date);
    fs::remove_all(dir_ / "devices");
    fs::remove_all(utf16_to_utf8(import_folder()));
    // The key "date.<path>" sets the creation date of the object at that path, and an empty value
    // stands for an object without one.
    device("ph", "description=" + c.description +
                     "\ndate.s/DCIM/IMG_0001.JPG=" + c.date + "\n");
    put("ph/s/DCIM/IMG_0001.JPG", photo);
    usb_camera_import* camera = importer();
    EXPECT_EQ(0, camera->ScanDevices());
    EXPECT_EQ(std::set<std::string>{c.lands_as}, imported());
    camera->Reset();
  }
}

TEST_F(PortableImportTest, OpeningAndListingOutcomes) {
  // A result of 0 means the scan is done, even if the device could not be opened or was passed
  // over as mass storage. A result of 1 means it could not finish, because the content or the list
  // of devices was out of reach; of these two, just the failed listing leaves something in the
  // statistic.
  const struct {
    std::string name;
    std::string settings;
    std::string manager;
    int32_t result;
    size_t imported;
    bool counted;
  } cases[] = {
      {"plain", "", "", 0, 1, false},
      // Refuses a writer: opened again read-only.
      {"denied", "open=read_only\n", "", 0, 1, false},
      {"failed", "open=failed\n", "", 0, 0, false},
      {"no_content", "open=no_content\n", "", 1, 0, false},
      {"mass", "mass_storage=1\n", "", 0, 0, false},
      {"unlisted", "", "ids=fail\n", 1, 0, true},
  };
  usb_import_dispatcher::GetInstance()->Start();
  int seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "devices");
    fs::remove_all(utf16_to_utf8(import_folder()));
    device(c.name, c.settings);
    // The ".manager" file steers the device manager as ".device" does a device. It has to be
    // written after device(), which makes the folder again once remove_all has deleted it.
    std::ofstream(dir_ / "devices" / ".manager") << c.manager;
    put(c.name + "/s/DCIM/p.jpg", usb_import_portable_picture(++seed));
    usb_camera_import* camera = importer();
    EXPECT_EQ(c.result, camera->ScanDevices());
    EXPECT_EQ(c.imported, imported().size());
    ct_data record;
    // The call also clears the statistic, so each case starts from nothing.
    EXPECT_EQ(c.counted, report_and_clear_usb_import_statistic(record));
    camera->Reset();
  }

  // The read-only request stays in the client information.
  auto manager = platform::make_portable_device_manager();
  fs::remove_all(dir_ / "devices");
  device("denied", "open=read_only\n");
  platform::portable_client_info client;
  // The request starts out asking for write access. OpenDevice is refused, sets read_only in the
  // caller's structure and opens again, which is why the flag reads true afterwards.
  usb_camera_import::FillClientInformation(&client);
  EXPECT_EQ("WPD Zembra Application", client.name);
  EXPECT_FALSE(client.read_only);
  std::unique_ptr<platform::portable_device> opened;
  EXPECT_EQ(platform::portable_open::ok,
            usb_camera_import::OpenDevice(*manager, "denied", &client, &opened));
  EXPECT_TRUE(client.read_only);
  EXPECT_TRUE(opened);
}

TEST_F(PortableImportTest, ObjectNamesAreMadeSafeBeforeTheyAreJoined) {
  device("odd");
  put("odd/s/DCIM/ok.jpg", usb_import_portable_picture(20));
  auto manager = platform::make_portable_device_manager();
  platform::portable_client_info client;
  std::unique_ptr<platform::portable_device> d;
  ASSERT_EQ(platform::portable_open::ok, manager->open("odd", client, &d));
  // The four cases copy the same object and vary the proposed name. What follows the last slash or
  // backslash is kept, and a name that leaves nothing usable, "" or "..", becomes "photo".
  const struct {
    std::string name;
    std::string lands_as;
  } cases[] = {
      {"../../escape.jpg", "escape.jpg"},
      {"..", "photo"},
      {"a\\b\\c.jpg", "c.jpg"},
      {"", "photo"},
  };
  const std::u16string folder = staging() + u"/import";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path;
    ASSERT_TRUE(copy_portable_object(*d, "o:s/DCIM/ok.jpg", folder, c.name,
                                     &path));
    EXPECT_EQ(c.lands_as, utf16_to_utf8(base_name(path)));
    // Two steps up from the file lies the requested folder: the copy sits in a sub-folder directly
    // below it, and the name has not moved it elsewhere.
    EXPECT_EQ(utf16_to_utf8(folder),
              fs::path(utf16_to_utf8(path)).parent_path().parent_path().string());
    EXPECT_EQ(usb_import_portable_picture(20),
              test::read_file(utf16_to_utf8(path)));
  }
  EXPECT_FALSE(fs::exists(dir_ / "sync" / "escape.jpg"));
  // An object that cannot be read leaves nothing behind.
  std::u16string path;
  // The id names no object on the device, so the copy has nothing to read; the call after it tries
  // an id that climbs out of the device's folder, which must give no copy either.
  EXPECT_FALSE(copy_portable_object(*d, "o:s/DCIM/none.jpg", folder, "x.jpg",
                                    &path));
  EXPECT_FALSE(copy_portable_object(*d, "o:../../etc", folder, "x.jpg", &path));
}

// The ticks on the import thread: a scan that completes reports at once; a
// scan that cannot list the devices is tried again, and the fourth failed
// scan completes the import with the device gone.
TEST_F(PortableImportTest, TicksCompleteAfterADoneScanOrFourUnfinishedOnes) {
  // Neither case has a device, so both end in the same completion and differ in how many ticks it
  // takes to get there.
  const struct {
    std::string manager;
    int ticks;
    std::string completion;
  } cases[] = {
      {"", 1, R"({"total_import_cnt":0,"total_import_size":"0","device_name":"","device_exist":false,"device_descriptor":""})"},
      {"ids=fail\n", 4, R"({"total_import_cnt":0,"total_import_size":"0","device_name":"","device_exist":false,"device_descriptor":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manager);
    std::ofstream(dir_ / "devices" / ".manager") << c.manager;
    usb_import_dispatcher* thread = usb_import_dispatcher::GetInstance();
    thread->Start();
    // Set-up and Start run on the import thread, because the importer's ticks go on there.
    on_import_thread([&] {
      importer();
      usb_camera_import::GetInstance()->Start();
    });
    for (int tick = 1; tick <= c.ticks; ++tick) {
      // Nothing may have been posted before the tick that completes. With "ids=fail" this covers
      // three failed scans that stay silent until the fourth.
      EXPECT_TRUE(links_.posted_names().empty()) << tick;
      // The period is 1500 ms: after 1499 the count of attempts is still tick - 1, and one more
      // millisecond makes it tick.
      clock_.advance(1499);
      // An empty task makes the thread pass once through its queue, so a timer that is due has had
      // its turn before the count is read.
      on_import_thread([] {});
      on_import_thread([&] {
        EXPECT_EQ(tick - 1, usb_camera_import::GetInstance()->attempts());
      });
      clock_.advance(1);
      on_import_thread([] {});
      on_import_thread([&] {
        EXPECT_EQ(tick, usb_camera_import::GetInstance()->attempts());
      });
    }
    // The completing tick stops the timer too; otherwise later ticks would scan again and report a
    // second completion.
    on_import_thread([] {
      EXPECT_FALSE(usb_camera_import::GetInstance()->scan_timer_running());
    });
    // The waiting tasks run here, with the test thread in the part of the sync thread, and their
    // names come back in order. Just then does the completion reach the sink.
    EXPECT_EQ((std::vector<std::string>{
                  "usb_import_dispatcher::NotifyImportComplete"}),
              links_.run_posted());
    EXPECT_EQ(std::vector<std::string>{"Complete:" + c.completion},
              sink_->take());
    // Ends the thread, so the next case starts with a new dispatcher and a clear running flag.
    usb_import_dispatcher::DeleteInstance();
    // The failed listings were counted in the statistic, which would otherwise leak into later
    // checks.
    clear_usb_import_statistic();
  }
}

// --- The scanner ---

TEST_F(PortableImportTest, TheProbeAnnouncesDevicesWithSomethingNew) {
  const std::string known_photo = usb_import_portable_picture(30);
  // The letters in front of the ids keep the table in sorted order, since the announcements are
  // compared as an ordered list. b_deep and c_other_id hold the same kind of nested DCIM folder
  // and differ in the storage id: the default one is searched at its top level alone, the other at
  // depth.
  const struct {
    std::string id;
    std::string settings;
    std::vector<std::pair<std::string, std::string>> files;
    bool announced;
  } cases[] = {
      {"a_top", "", {{"s/DCIM/1.jpg", usb_import_portable_picture(31)}}, true},
      {"b_deep",
       "",
       {{"s/Other/DCIM/1.jpg", usb_import_portable_picture(32)}},
       false},
      {"c_other_id",
       "storage.s=s10009\n",
       {{"s/x/DCIM/1.jpg", usb_import_portable_picture(33)}},
       true},
      {"d_dots",
       "type.s/DCIM/n.txt=unspecified\n",
       {{"s/DCIM/.thumbs/1.jpg", usb_import_portable_picture(34)},
        {"s/DCIM/.x.jpg", usb_import_portable_picture(35)},
        {"s/DCIM/n.txt", usb_import_portable_picture(36)}},
       false},
      {"e_unspecified",
       "type.s/DCIM/clip.mts=unspecified\n",
       {{"s/DCIM/clip.mts", usb_import_portable_picture(37)}},
       true},
      {"f_known_content", "", {{"s/DCIM/k.jpg", known_photo}}, false},
      {"g_read_only",
       "open=read_only\n",
       {{"s/DCIM/1.jpg", usb_import_portable_picture(38)}},
       true},
      {"h_no_content",
       "open=no_content\n",
       {{"s/DCIM/1.jpg", usb_import_portable_picture(39)}},
       false},
  };
  // Maps the content hash of the known photo, so f_known_content has nothing new even though its
  // device key is not known.
  import_file_map hashes;
  {
    const fs::path tmp = dir_ / "known.jpg";
    test::write_file(tmp.string(), known_photo);
    std::string hash;
    ASSERT_TRUE(compute_content_hash(utf8_to_utf16(tmp.string()), hash));
    hashes[hash] = import_file_item();
  }
  for (const auto& c : cases) {
    device(c.id, "friendly_name=F " + c.id + "\ndescription=D\n" + c.settings);
    for (const auto& [rel, bytes] : c.files)
      put(c.id + "/" + rel, bytes);
  }
  // The map of device keys is empty, which leaves the content hash as the way for a photo to be
  // known.
  on_worker([&] { scanner()->scan_all_devices({}, hashes); });
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.announced) {
      // The friendly name arrives as device_descriptor, the description as device_name and the
      // device id as series.
      expected.push_back("Detected:{\"device_descriptor\":\"F " + c.id +
                         "\",\"series\":\"" + c.id +
                         "\",\"device_name\":\"D\"}");
    }
  }
  EXPECT_EQ(expected, detected());
  on_worker([&] {
    // Every device that could be opened is remembered as probed.
    EXPECT_EQ(7u, scanner()->portable_devices().size());
    EXPECT_EQ(expected.size(), scanner()->devices().size());
  });
  // Nothing of the probe copies is left.
  for (const auto& e :
       fs::recursive_directory_iterator(utf16_to_utf8(staging())))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(PortableImportTest, AnAppleProbeComparesUnderTheDateName) {
  // The same photo lies in the probe folder (the sync root) under the name
  // an Apple device's object is compared with: that device has nothing new;
  // another device compares under the object's own name.
  const std::string photo = usb_import_portable_picture(40);
  const fs::path tmp = dir_ / "p.jpg";
  test::write_file(tmp.string(), photo);
  std::string hash;
  ASSERT_TRUE(compute_content_hash(utf8_to_utf16(tmp.string()), hash));
  std::string exif_date;
  // Called for the date it writes into exif_date; the probe name is built from that date.
  read_exif_rotation(utf8_to_utf16(tmp.string()), exif_date);
  ASSERT_FALSE(exif_date.empty());
  // Seed 40 gives month 1 + 40 % 9 = 5, so the name starts with "20140502_153000_IMG_", followed
  // by the hash text and the extension of the object on the device.
  const std::string probe_name =
      utf16_to_utf8(apple_probe_name(exif_date, crc_text(hash), u".JPG"));
  test::write_file((dir_ / "sync" / probe_name).string(), photo);
  device("apple", "description=Apple iPad\n");
  put("apple/s/DCIM/IMG_9.JPG", photo);
  device("other", "description=Other\n");
  put("other/s/DCIM/IMG_9.JPG", photo);
  // Both maps are empty, so what can make the photo known here is the equal file in the sync root,
  // found under the name it is compared with.
  on_worker([&] { scanner()->scan_all_devices({}, {}); });
  // The device "other" has no friendly name, and its id is given as the descriptor.
  EXPECT_EQ((std::vector<std::string>{
                R"(Detected:{"device_descriptor":"other","series":"other","device_name":"Other"})"}),
            detected());
}

TEST_F(PortableImportTest, TheTickScheduleAndItsStop) {
  const struct {
    std::string name;
    std::function<void(advance_camera_scan*)> begin;
    // A whole scan ticks at 0, 5, 10 and 20 s, and a watch at 3, 8, 13 and 23 s. The pairs such as
    // 2999 and 1 pin an interval to the millisecond from both sides.
    std::vector<std::pair<uint64_t, int>> steps;  // advance by, then tick
  } cases[] = {
      // A whole scan that finds the counter at 0 scans at once.
      {"scan",
       [](advance_camera_scan* s) { s->scan_all_devices({}, {}); },
       {{0, 1}, {5000, 2}, {5000, 3}, {10000, 4}}},
      // A device arrival resets the counter.
      {"watch",
       [](advance_camera_scan* s) { s->watch_portable_devices({}, {}); },
       {{2999, 0}, {1, 1}, {4999, 1}, {1, 2}, {5000, 3}, {9999, 3}, {1, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "devices");
    device("cam_" + c.name);
    // The first case leaves the counter at 4, yet the watch case expects 0 after 2999 ms, which
    // holds because beginning a watch resets it.
    on_worker([&] { c.begin(scanner()); });
    for (const auto& [ms, tick] : c.steps) {
      clock_.advance(ms);
      // Lets a tick that has come due run before the checks are queued.
      on_worker([] {});
      on_worker([&] {
        EXPECT_EQ(tick, scanner()->tick()) << ms;
        // The fourth tick is the last: the timer runs on after ticks 1 to 3 and is stopped by the
        // fourth.
        EXPECT_EQ(tick < 4, scanner()->portable_timer_running()) << tick;
      });
    }
    // Stopped: no more ticks.
    clock_.advance(60000);
    on_worker([] {});
    on_worker([&] { EXPECT_EQ(4, scanner()->tick()); });
    // The device was probed on the first scan only.
    on_worker([&] {
      EXPECT_EQ(1u, scanner()->portable_devices().count("cam_" + c.name));
    });
  }

  // A tick after the worker was told to stop puts the counter out of reach
  // of a whole scan.
  advance_usbimport::Shutdown();
  // The worker has gone and on_worker would wait without end, so a separate scanner is ticked
  // directly on the test thread.
  advance_camera_scan scanner_off;
  scanner_off.portable_scan_tick();
  EXPECT_EQ(1000, scanner_off.tick());
}

TEST_F(PortableImportTest, DevicesThatLeftAreForgotten) {
  device("one");
  device("two");
  on_worker([&] { scanner()->scan_all_devices({}, {}); });
  // Neither device holds a photo; being opened is enough to be remembered.
  on_worker([&] { EXPECT_EQ(2u, scanner()->portable_devices().size()); });

  fs::remove_all(dir_ / "devices" / "one");
  // The check runs on the worker, as do the scans that fill the map it changes.
  on_worker([&] { scanner()->check_portable_devices(); });
  on_worker([&] {
    EXPECT_EQ((std::vector<std::string>{"two"}),
              [&] {
                // Collects the ids alone, since the value stored beside each one is of no interest
                // here.
                std::vector<std::string> ids;
                for (const auto& [id, change] : scanner()->portable_devices())
                  ids.push_back(id);
                return ids;
              }());
  });
  ct_data record;
  // One device is still listed, so forgetting the other is no failure and the statistic stays
  // empty.
  EXPECT_FALSE(report_and_clear_usb_import_statistic(record));

  // None left: the map is emptied and the failure counted.
  fs::remove_all(dir_ / "devices" / "two");
  on_worker([&] { scanner()->check_portable_devices(); });
  on_worker([&] { EXPECT_TRUE(scanner()->portable_devices().empty()); });
  EXPECT_TRUE(report_and_clear_usb_import_statistic(record));
}

// A phone that comes is watched for (its probe 3 s later); one that goes is
// forgotten, and comes back as new.
TEST_F(PortableImportTest, ArrivalsAreWatchedForAndRemovalsForgotten) {
  test::fake_watcher* watcher = nullptr;
  // The factory has to be set before Create, which asks it for the watcher. The window takes
  // ownership, and the plain pointer kept here stays usable until TearDown destroys the window.
  DeviceBindWnd::set_watcher_factory([&] {
    auto w = std::make_unique<test::fake_watcher>();
    watcher = w.get();
    return w;
  });
  device("before");  // there at Create: not an arrival
  ASSERT_TRUE(DeviceBindWnd::GetInstance()->Create());
  ASSERT_TRUE(watcher);
  // With this flag off the window ignores changes, as the last part of the test shows.
  usb_device_mgr::GetInstance()->watching.store(true);
  device("phone");
  put("phone/s/DCIM/a.jpg", usb_import_portable_picture(50));
  // The window compares the devices present with those it knew, so "phone" is an arrival while
  // "before", there since Create, is not.
  watcher->fire();
  // The arrival is handled when the posted task runs, here on the test thread; that is what starts
  // the watch on the scan worker.
  EXPECT_EQ((std::vector<std::string>{"usb_device_mgr::NotifyDeviceInterface"}),
            links_.run_posted());
  EXPECT_EQ((std::vector<std::string>{"E1117"}), links_.calls());
  on_worker([&] { EXPECT_TRUE(scanner()->portable_timer_running()); });
  // The same 3000 ms as in the watch schedule above, checked one millisecond short and then
  // exactly.
  clock_.advance(2999);
  on_worker([] {});
  EXPECT_TRUE(detected().empty());
  clock_.advance(1);
  on_worker([] {});
  // The scan probes "before" as well, but that device holds no photos, so just the phone is
  // announced.
  EXPECT_EQ((std::vector<std::string>{
                R"(Detected:{"device_descriptor":"phone","series":"phone","device_name":"phone"})"}),
            detected());
  // The announced map went to the queue.
  EXPECT_EQ((std::vector<std::string>{"advance_camera_scan::post_message"}),
            links_.posted_names());
  links_.clear_posted();

  // Gone (whatever the import flag): forgotten; nothing else changed.
  usb_device_mgr::GetInstance()->auto_import.store(false);
  fs::remove_all(dir_ / "devices" / "phone");
  watcher->fire();
  // The removal is carried out on the scan worker, so its queue has to drain before the map is
  // read.
  on_worker([] {});
  on_worker([&] {
    EXPECT_EQ(0u, scanner()->portable_devices().count("phone"));
    EXPECT_EQ(1u, scanner()->portable_devices().count("before"));
  });
  // Back with the import flag off: not acted on.
  device("phone");
  watcher->fire();
  EXPECT_TRUE(links_.posted_names().empty());
  // Switched on again so that in the last step the watching flag alone holds the change back.
  usb_device_mgr::GetInstance()->auto_import.store(true);
  // Not watching: neither comings nor goings.
  usb_device_mgr::GetInstance()->watching.store(false);
  fs::remove_all(dir_ / "devices" / "before");
  watcher->fire();
  on_worker([] {});
  on_worker([&] {
    // The folder of "before" is gone but the map still lists it, which shows that the removal was
    // not acted on.
    EXPECT_EQ(1u, scanner()->portable_devices().count("before"));
  });
  EXPECT_TRUE(links_.posted_names().empty());
}

}  // namespace
}  // namespace engine
