// The removable-disk side of the photo import over fixture volumes: a
// fixture root laid out as the kernel and udev lay out theirs (the mount
// table, /sys/dev/block, udev's database) whose mount points are plain test
// folders. The scanner runs on the real scan worker on a manual clock; the
// importers run on the test thread with the import flag set; posts to the
// sync thread wait in the test links, which also stand for the cloud.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/engine_constants.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/advance_camera_scan.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/device_bind_wnd.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/test_jpeg.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "engine/usb_import/usb_import_test_links.h"
#include "engine/usb_import/usb_mass_storage_import.h"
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

using test::fake_watcher;

// The test links, with a disk's arrival handed to the scanner as the
// engine's assembly does.
class disk_links : public test::recording_import_links {
 public:
  void on_disk_arrival(const std::u16string& root,
                       const std::string& serial,
                       const import_file_map& keys,
                       const import_file_map& hashes) override {
    advance_camera_scan::GetInstance()->on_disk_arrival(root, serial, keys,
                                                        hashes);
  }
};

// Distinct seeds give distinct bytes: the tail is seed + 1 bytes of the seed's value, so even
// seeds that share a date differ in length. The month is 1 + seed % 9, which stays one digit and
// fits behind the literal 0: seed 1 gives 2014:02:02 and two tail bytes, seeds 8 and 9 give months
// 09 and 01.
std::string picture(int seed) {
  test::exif_fields exif;
  exif.date = "2014:0" + std::to_string(1 + seed % 9) + ":02 15:30:00";
  std::string bytes = test::make_test_jpeg(32, 16, exif);
  bytes += std::string(static_cast<size_t>(seed + 1), static_cast<char>(seed));
  return bytes;
}

// Scanner work goes through on_worker, while whatever is posted to the sync thread stays in links_
// until run_posted, so a test can check the state before and after the delivery.
class DiskImportTest : public ::testing::Test {
 protected:
  // The order matters: the fixture root, the links, the event sink and the manual clock are in
  // place before Start() at the end brings up the scan worker, so the worker does not begin on the
  // real machine's disks or on real time.
  void SetUp() override {
    at_exit_ = std::make_unique<platform::at_exit_list>();
    dir_ = fresh_test_folder();
    root_ = (dir_ / "sys").string();
    fs::create_directories(root_);
    platform::set_sysinfo_root(root_);
    // No portable devices on this machine.
    platform::set_portable_device_root((dir_ / "no_portables").string());
    fs::create_directories(dir_ / "sync");
    ASSERT_TRUE(set_sync_root_path(local_path(utf8_to_utf16((dir_ / "sync").string()))));
    // No rotation program in the helper folder unless a test puts one.
    fs::create_directories(dir_ / "helper");
    usb_import_dispatcher::GetInstance()->SetHelperFolder(
        utf8_to_utf16((dir_ / "helper").string()));
    set_usb_import_links(&links_);
    service_ = platform::make_com_object<CUsbImport>();
    sync_usb_info_mgr::GetInstance()->set_events(service_.get());
    sink_ = platform::make_com_object<test::recording_import_sink>();
    ASSERT_EQ(service_->AddEventSink(sink_.get()), S_OK);
    platform::set_current_clock_for_testing(&clock_);
    get_advance_usbimport()->Start();
  }
  // The scan worker is shut down first, because the clock, the links and the service it may still
  // use are taken away in the steps after it. The globals that point at members of this fixture
  // are reset here, as those members die with the test.
  void TearDown() override {
    advance_usbimport::Shutdown();
    platform::set_current_clock_for_testing(nullptr);
    usb_import_dispatcher::DeleteInstance();
    DeviceBindWnd::GetInstance()->Destroy();
    DeviceBindWnd::set_watcher_factory(nullptr);
    service_->RemoveEventSink(sink_.get());
    service_.reset();
    at_exit_.reset();
    set_usb_import_links(nullptr);
    platform::set_sysinfo_root("/");
    platform::set_portable_device_root("");
  }

  // A volume mounted at /media/u/<name> below the fixture root, on device
  // 8:<minor>, with the udev record given (none when empty). Answers its
  // root, which is made as a folder unless `make_folder` is false.
  std::u16string add_volume(const std::string& name,
                            int minor,
                            bool removable,
                            const std::string& udev,
                            bool make_folder = true) {
    // The letter follows the minor: 1 gives sdb with the partition sdb1, 12 gives sdm. Minors
    // above 25 would run past z.
    const std::string disk = "sd" + std::string(1, char('a' + minor));
    const std::string dev_dir = root_ + "/sys/devices/" + disk;
    fs::create_directories(dev_dir + "/" + disk + "1");
    // The removable attribute belongs to the whole disk, not to the partition, so it lies one
    // folder above the place that the 8:<minor> link leads to.
    std::ofstream(dev_dir + "/removable") << (removable ? "1\n" : "0\n");
    fs::create_directories(root_ + "/sys/dev/block");
    // This call throws when the link exists already, so a minor can be used once per test.
    fs::create_directory_symlink(dev_dir + "/" + disk + "1",
                                 root_ + "/sys/dev/block/8:" +
                                     std::to_string(minor));
    if (!udev.empty()) {
      fs::create_directories(root_ + "/run/udev/data");
      std::ofstream(root_ + "/run/udev/data/b8:" + std::to_string(minor))
          << udev;
    }
    // A line in the kernel's mountinfo format. Name A on minor 1 gives "31 1 8:1 / /media/u/A rw -
    // vfat /dev/sdb1 rw". The mount point is written without the fixture root, while the path
    // answered below carries it.
    mountinfo_ += std::to_string(30 + minor) + " 1 8:" +
                  std::to_string(minor) + " / /media/u/" + name +
                  " rw - vfat /dev/" + disk + "1 rw\n";
    fs::create_directories(root_ + "/proc/self");
    // The file is truncated and written again from the collected text, so volumes added earlier
    // stay mounted.
    std::ofstream(root_ + "/proc/self/mountinfo") << mountinfo_;
    const std::string volume = root_ + "/media/u/" + name;
    // Left out, the volume is in the mount table but its folder is missing, which is how the tests
    // stand for a disk that is not ready yet.
    if (make_folder)
      fs::create_directories(volume);
    return utf8_to_utf16(volume);
  }
  // Empties the mount table only: the folders, the files on them and the udev records stay, so a
  // test can still read a volume's files by path afterwards. The collected text is cleared too, or
  // the next add_volume would mount the old volumes again.
  void unmount_all() {
    mountinfo_.clear();
    std::ofstream(root_ + "/proc/self/mountinfo") << "";
  }
  static void put(const std::u16string& folder,
                  const std::string& rel,
                  const std::string& bytes) {
    // `rel` must not begin with a slash: joining an absolute path would replace the folder instead
    // of extending it.
    const fs::path p = fs::path(utf16_to_utf8(folder)) / rel;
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

  // Runs `fn` on the scan worker and waits for it.
  void on_worker(const std::function<void()>& fn) {
    // Capturing by reference works because this call blocks until the task has run. For the same
    // reason it must not be called on the worker itself, which would wait for its own next task. A
    // fatal assertion inside `fn` returns from `fn` alone, so the promise is still set and the
    // test goes on.
    std::promise<void> done;
    get_advance_usbimport()->PostTask(FROM_HERE, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  // The tests read the scanner's maps inside on_worker, since the worker is the thread that
  // changes them.
  advance_camera_scan* scanner() { return advance_camera_scan::GetInstance(); }

  // The device keys and content hashes of files, as the import database
  // would hold them after their import.
  static void know(const std::u16string& path,
                   import_file_map* keys,
                   import_file_map* hashes) {
    // A fatal assertion here leaves this helper but not the calling test, which then goes on with
    // maps that lack the entry. The two maps are separate so that a caller can make a file known
    // by its device key, by its content, or by both.
    std::string key;
    std::string hash;
    ASSERT_TRUE(local_file_device_key(path, key));
    ASSERT_TRUE(compute_content_hash(path, hash));
    (*keys)[key] = import_file_item();
    (*hashes)[hash] = import_file_item();
  }

  std::unique_ptr<platform::at_exit_list> at_exit_;
  fs::path dir_;
  std::string root_;
  // All mount lines of this test so far; the fixture's mount table is written from it as a whole.
  std::string mountinfo_;
  // Moves only when a test advances it, so the scanner's retry delay can be checked to the
  // millisecond.
  platform::manual_clock clock_;
  disk_links links_;
  platform::com_ptr<CUsbImport> service_;
  platform::com_ptr<test::recording_import_sink> sink_;
};

// --- Names and identities ---

TEST(SafeDeviceName, KeepsTheLastComponentAndRefusesTheRest) {
  // Both separators count, whatever the platform, and the check is made on what is left after the
  // last one: "a/.." leaves ".." and "dir/" leaves nothing, so both fall back. The length limit is
  // in bytes, with 255 as the last accepted value. The NUL case needs the explicit length 3, as a
  // plain literal would end after the "a".
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"DCIM/100/IMG_1.JPG", "IMG_1.JPG"},
      {"..\\..\\evil.jpg", "evil.jpg"},
      {"/etc/passwd", "passwd"},
      {"", "fallback"},
      {".", "fallback"},
      {"..", "fallback"},
      {"a/..", "fallback"},
      {"dir/", "fallback"},
      {std::string("a\0b", 3), "fallback"},
      {"line\nbreak.jpg", "fallback"},
      {"del\x7f.jpg", "fallback"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), "fallback"},
      {"照片.jpg", "照片.jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, safe_device_name(c.name, "fallback")) << c.name;
}

TEST_F(DiskImportTest, DiskIdentityFromTheMountTableAndUdev) {
  // Volume A carries two serials, and the short one wins. B has to fall back to the long serial
  // and C to the file system's UUID. Letters are lowered on the way, so AB12CD is expected as
  // ab12cd.
  const std::u16string short_serial = add_volume(
      "A", 1, true, "E:ID_SERIAL_SHORT=AB12CD\nE:ID_SERIAL=Vendor_X_AB12CD\n"
                    "E:ID_FS_LABEL=NIKON\n");
  const std::u16string long_serial =
      add_volume("B", 2, true, "E:ID_SERIAL=Kingston_DT_0019\n");
  const std::u16string uuid_only = add_volume("C", 3, true, "E:ID_FS_UUID=1234-ABCD\n");
  const std::u16string no_record = add_volume("D", 4, true, "");
  const std::u16string odd_serial =
      add_volume("E", 5, true, "E:ID_SERIAL=..\n");
  // A fixed disk has a serial in its record but is refused before that counts: no serial, no
  // label, and it is missing from the drive list.
  const std::u16string fixed = add_volume("F", 6, false, "E:ID_SERIAL=FIX\n");
  // Mounted with its folder missing: the serial still comes from the udev record, but the label
  // fails with ENOENT.
  const std::u16string absent =
      add_volume("G", 7, true, "E:ID_SERIAL=GONE\n", false);

  const struct {
    std::u16string root;
    bool has_serial;
    std::string serial;
    bool labelled;
    int error;
    std::string label;
  } cases[] = {
      {short_serial, true, "ab12cd", true, 0, "NIKON"},
      {long_serial, true, "kingston_dt_0019", true, 0, "可移动磁盘"},
      {uuid_only, true, "1234-abcd", true, 0, "可移动磁盘"},
      {no_record, false, "", true, 0, "可移动磁盘"},
      {odd_serial, false, "", true, 0, "可移动磁盘"},
      {fixed, false, "", false, -1, ""},
      {absent, true, "gone", false, ENOENT, ""},
      {utf8_to_utf16(root_ + "/media/u"), false, "", false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.root));
    std::string serial;
    EXPECT_EQ(c.has_serial,
              advance_camera_scan::removable_disk_serial(c.root, &serial));
    if (c.has_serial) {
      EXPECT_EQ(c.serial, serial);
    }
    // Starts at a value that no case expects, so the check below also proves that a successful
    // call writes 0.
    int error = 99;
    std::u16string label;
    EXPECT_EQ(c.labelled, advance_camera_scan::volume_label(c.root, &error, &label));
    EXPECT_EQ(c.error, error);
    if (c.labelled) {
      EXPECT_EQ(c.label, utf16_to_utf8(label));
    }
  }
  std::vector<std::u16string> drives;
  advance_camera_scan::list_removable_drives(&drives);
  // The drives come in the order of the mount table. A disk without an identity (D, E) and one
  // that is not ready (G) are listed all the same; the scanner has to cope with both.
  EXPECT_EQ((std::vector<std::u16string>{short_serial, long_serial, uuid_only,
                                         no_record, odd_serial, absent}),
            drives);
  // The trailing slash must not leave the name empty.
  EXPECT_EQ(u"A", disk_display_name(short_serial + u"/"));
}

// --- The walk of a disk's photo folders ---

TEST_F(DiskImportTest, WalkTakesDcimFirstAndSkipsDotFolders) {
  const std::u16string v = add_volume("CARD", 1, true, "E:ID_SERIAL=S1\n");
  // Written first on purpose: the expected order DCIM, Camera, Pictures then cannot come from the
  // order of creation.
  put(v, "Pictures/p.jpg", "p");
  put(v, "DCIM/100CANON/a.jpg", "a");
  put(v, "DCIM/.thumbnails/t.jpg", "t");
  put(v, "DCIM/.thumbnails/deeper/u.jpg", "u");
  put(v, "DCIM/notes.txt", "n");
  put(v, "Camera/clip.mp4", "c");
  put(v, "Other/o.jpg", "o");
  std::vector<std::string> seen;
  EXPECT_TRUE(walk_camera_folders(
      v, [] { return true; }, [&](const std::u16string& path) {
        // Cuts off the volume's root, so the expected paths do not depend on where the test folder
        // lies.
        seen.push_back(utf16_to_utf8(path.substr(v.size())));
        return true;
      }));
  EXPECT_EQ((std::vector<std::string>{"/DCIM/100CANON/a.jpg",
                                      "/Camera/clip.mp4", "/Pictures/p.jpg"}),
            seen);
  // The first callback is asked whether to go on; once it says no, the walk answers false, which
  // tells a stopped walk from a finished one.
  EXPECT_FALSE(walk_camera_folders(
      v, [] { return false; }, [&](const std::u16string&) { return true; }));
}

// --- The scanner ---

TEST_F(DiskImportTest, ScannerAnnouncesADiskWithSomethingNew) {
  const std::u16string fresh =
      add_volume("NEW", 1, true, "E:ID_SERIAL_SHORT=N1\n");
  put(fresh, "DCIM/100/a.jpg", picture(1));
  const std::u16string known =
      add_volume("OLD", 2, true, "E:ID_SERIAL_SHORT=O1\n");
  put(known, "DCIM/100/b.jpg", picture(2));
  const std::u16string same_content =
      add_volume("COPY", 3, true, "E:ID_SERIAL_SHORT=C1\n");
  put(same_content, "Pictures/c.jpg", picture(3));
  const std::u16string tiny =
      add_volume("TINY", 4, true, "E:ID_SERIAL_SHORT=T1\n");
  // Has a picture's name in a camera folder, but its 32 bytes are too few to count, so the disk is
  // not announced.
  put(tiny, "DCIM/t.jpg", std::string(32, 't'));
  const std::u16string empty =
      add_volume("EMPTY", 5, true, "E:ID_SERIAL_SHORT=E1\n");
  // A real picture, but Music is not one of the folders walked, so this disk is not remembered
  // either.
  put(empty, "Music/m.jpg", picture(5));

  import_file_map keys;
  import_file_map hashes;
  know(known + u"/DCIM/100/b.jpg", &keys, &hashes);
  // Same content, other name and time: known by its content only.
  import_file_map unused;
  // The device key goes into a map that is thrown away, so the scanner has to read the file and
  // compare its content hash to find that it is known.
  know(same_content + u"/Pictures/c.jpg", &unused, &hashes);

  // The queue's map is on its way before the client hears of the device,
  // so an import asked for at once finds it.
  std::vector<std::string> posted_at_event;
  // Takes a snapshot of the posts at the moment of the event, which is the only way to see the
  // order of the two.
  sink_->on_detected = [&] { posted_at_event = links_.posted_names(); };
  on_worker([&] { scanner()->scan_all_devices(keys, hashes); });
  // The callback refers to a local of this test, while the sink lives on until TearDown.
  sink_->on_detected = nullptr;

  // One event for five disks: the other four hold a known device file, a known content, a file too
  // small, and no camera folder.
  EXPECT_EQ((std::vector<std::string>{
                R"(Detected:{"device_descriptor":"","series":"n1","device_name":"NEW"})"}),
            sink_->events());
  EXPECT_EQ((std::vector<std::string>{"advance_camera_scan::post_message"}),
            posted_at_event);
  on_worker([&] {
    EXPECT_EQ(1u, scanner()->devices().count("n1"));
    EXPECT_EQ(1, scanner()->devices().at("n1").state);
    // Disks with a camera folder are remembered, the others are not.
    EXPECT_EQ(4u, scanner()->disks().size());
    EXPECT_EQ(0u, scanner()->disks().count(empty));
  });
  EXPECT_EQ((std::vector<std::string>{"advance_camera_scan::post_message"}),
            links_.posted_names());
  // Until now the queue's map was only posted; running the posts is what brings the device into
  // the collection manager.
  links_.run_posted();
  EXPECT_EQ(1u, usb_collection_mgr::GetInstance()->devices().count("n1"));
  // No probe copy stays behind.
  EXPECT_TRUE(fs::is_empty(utf16_to_utf8(staging() + u"/probe")));

  // An ignored device leaves the map; a series never announced changes
  // nothing.
  on_worker([&] {
    // The scanner has no such device, so the one it has must remain.
    scanner()->ignore_device("never");
    EXPECT_EQ(1u, scanner()->devices().size());
    scanner()->ignore_device("n1");
    EXPECT_TRUE(scanner()->devices().empty());
  });
}

TEST_F(DiskImportTest, ScannerAnnouncesNothingWithoutAutoImport) {
  const std::u16string v = add_volume("NEW", 1, true, "E:ID_SERIAL=N1\n");
  put(v, "DCIM/a.jpg", picture(1));
  // on_worker returns after the scan is done, so the flag is down for the whole scan and can be
  // raised again at once.
  usb_device_mgr::GetInstance()->auto_import.store(false);
  on_worker([&] { scanner()->scan_all_devices({}, {}); });
  usb_device_mgr::GetInstance()->auto_import.store(true);
  on_worker([&] { EXPECT_TRUE(scanner()->devices().empty()); });
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(DiskImportTest, ADiskNotReadyIsTriedAgainEveryFiveSeconds) {
  const std::u16string v =
      add_volume("LATE", 1, true, "E:ID_SERIAL=L1\n", /*make_folder=*/false);
  on_worker([&] { scanner()->on_disk_arrival(v, "l1", {}, {}); });
  on_worker([&] {
    ASSERT_EQ(1u, scanner()->disks().count(v));
    // Kind 4 is what the entry carries while the disk is not ready; it is still 4 below, just
    // before the retry that succeeds.
    EXPECT_EQ(4, scanner()->disks().at(v).kind);
    EXPECT_TRUE(scanner()->disk_timer_running());
  });
  // Still not ready at the first retry.
  clock_.advance(5000);
  // An empty task, used as a barrier: when it has run, the work that the clock's advance gave the
  // worker before it is done.
  on_worker([] {});
  on_worker([&] { EXPECT_TRUE(scanner()->disk_timer_running()); });
  EXPECT_TRUE(sink_->events().empty());

  // Creates the missing mount folder along with the picture, which is what makes the disk ready.
  put(v, "DCIM/a.jpg", picture(1));
  // Ready now, but the next try is 5 s after the last one.
  clock_.advance(4999);
  on_worker([] {});
  on_worker([&] { EXPECT_EQ(4, scanner()->disks().at(v).kind); });
  EXPECT_TRUE(sink_->events().empty());
  // The retries fall at 5000 and 10000 ms. The clock stood at 9999 without a try, and this last
  // millisecond starts the second one.
  clock_.advance(1);
  // The scan that follows a successful retry may take more than one worker task, so the worker is
  // run until the event shows up. The bound makes a missing event fail the check below instead of
  // hanging the test.
  for (int i = 0; i < 1000 && sink_->events().empty(); ++i)
    on_worker([] {});
  EXPECT_EQ(1u, sink_->events().size());
  // No disk is waiting any longer, so the timer has stopped by itself.
  on_worker([&] { EXPECT_FALSE(scanner()->disk_timer_running()); });

  // Removed: forgotten.
  on_worker([&] { scanner()->on_volume_removed(v); });
  on_worker([&] { EXPECT_TRUE(scanner()->disks().empty()); });
}

TEST_F(DiskImportTest, ProbeComparesWithTheTargetAndItsNumberedNames) {
  // The scan sets the probe folder: the sync root.
  on_worker([&] { scanner()->scan_all_devices({}, {}); });
  const std::u16string probe = utf8_to_utf16((dir_ / "sync").string());
  const std::u16string temp = utf8_to_utf16((dir_ / "t.jpg").string());
  // These two files stand for earlier imports: the wanted name and its first numbered form. The
  // probe must look at both, or the copy with picture 8 would pass as new.
  put(probe, "x.jpg", picture(7));
  put(probe, "x(1).jpg", picture(8));
  const struct {
    std::string bytes;
    bool fresh;
  } cases[] = {
      {picture(7), false},  // equals the target
      {picture(8), false},  // equals the first numbered name
      {picture(9), true},   // equals neither
  };
  for (const auto& c : cases) {
    // Written anew for each case, because the probe removes the temporary file whatever it
    // answers.
    test::write_file(utf16_to_utf8(temp), c.bytes);
    on_worker([&] {
      std::string hash;
      // Starts as true, so the check for false proves that the probe sets it for a picture without
      // an orientation.
      bool rotate = true;
      EXPECT_EQ(c.fresh, scanner()->probe_new_file(temp, probe + u"/x.jpg",
                                                   &hash, &rotate));
      EXPECT_FALSE(rotate);
    });
    EXPECT_FALSE(fs::exists(utf16_to_utf8(temp)));
  }
}

// --- The device notifications ---

TEST_F(DiskImportTest, VolumeArrivalsAreGatedByTheFlags) {
  // Borrowed from the object that DeviceBindWnd owns. It is set back to null after each Destroy,
  // so the assertion after the next Create proves that a new watcher was made.
  fake_watcher* watcher = nullptr;
  DeviceBindWnd::set_watcher_factory([&] {
    auto w = std::make_unique<fake_watcher>();
    watcher = w.get();
    return w;
  });
  const struct {
    bool auto_import;
    bool watching;
    bool posted;
  } cases[] = {
      {true, true, true},
      {false, true, false},
      {true, false, false},
      {false, false, false},
  };
  // Each case takes three minors, so the four cases use 1 to 12 without repeating one.
  int minor = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.auto_import) + std::to_string(c.watching));
    ASSERT_TRUE(DeviceBindWnd::GetInstance()->Create());
    ASSERT_TRUE(watcher);
    usb_device_mgr::GetInstance()->auto_import.store(c.auto_import);
    usb_device_mgr::GetInstance()->watching.store(c.watching);
    // The volume has to be in the mount table before the watcher fires, as the change is found by
    // looking at the mounts.
    add_volume("V" + std::to_string(minor), minor, true,
               "E:ID_SERIAL=S" + std::to_string(minor) + "\n");
    ++minor;
    watcher->fire();
    // The post needs both flags; with either one down the arrival is dropped and not kept for
    // later.
    EXPECT_EQ(c.posted ? std::vector<std::string>{"usb_device_mgr::NotifyVolumeChange"}
                       : std::vector<std::string>{},
              links_.posted_names());
    // Nothing is posted for a disk without identity, nor for a fixed disk.
    add_volume("NOID" + std::to_string(minor), minor, true, "");
    ++minor;
    add_volume("FIXED" + std::to_string(minor), minor, false, "E:ID_SERIAL=F\n");
    ++minor;
    watcher->fire();
    // The count is the same as before the two extra volumes, so neither of them added a post.
    EXPECT_EQ(c.posted ? 1u : 0u, links_.posted_names().size());
    links_.clear_posted();
    // Uninit puts the flags back; the object stays.
    usb_device_mgr* before = usb_device_mgr::GetInstance();
    // The flags go back to auto_import on and watching off, not to what they were. An arrival
    // after Uninit is therefore ignored until watching is raised again, as the next case does.
    ASSERT_EQ(S_OK, service_->Uninit());
    EXPECT_EQ(before, usb_device_mgr::GetInstance());
    EXPECT_TRUE(before->auto_import.load());
    EXPECT_FALSE(before->watching.load());
    EXPECT_TRUE(DeviceBindWnd::GetInstance()->Destroy());
    EXPECT_FALSE(DeviceBindWnd::GetInstance()->created());
    watcher = nullptr;
  }
}

TEST_F(DiskImportTest, AnArrivalScansTheDiskAndARemovalForgetsIt) {
  fake_watcher* watcher = nullptr;
  DeviceBindWnd::set_watcher_factory([&] {
    auto w = std::make_unique<fake_watcher>();
    watcher = w.get();
    return w;
  });
  ASSERT_TRUE(DeviceBindWnd::GetInstance()->Create());
  // Raising this one flag is enough, since auto_import is already on.
  usb_device_mgr::GetInstance()->watching.store(true);
  const std::u16string v = add_volume("CARD", 1, true, "E:ID_SERIAL=CARD9\n");
  put(v, "DCIM/a.jpg", picture(1));
  // Firing only posts the arrival; the scan starts when the posts are run below.
  watcher->fire();
  // The arrival reaches the manager on the sync thread, which hands it to
  // the scanner with its known sets (empty here).
  EXPECT_EQ((std::vector<std::string>{"usb_device_mgr::NotifyVolumeChange"}),
            links_.run_posted());
  for (int i = 0; i < 1000 && sink_->events().empty(); ++i)
    on_worker([] {});
  EXPECT_EQ((std::vector<std::string>{
                R"(Detected:{"device_descriptor":"","series":"card9","device_name":"CARD"})"}),
            sink_->events());
  on_worker([&] { EXPECT_EQ(1u, scanner()->disks().count(v)); });
  unmount_all();
  watcher->fire();
  // Unlike the arrival, the removal reaches the scanner without the sync thread's posts being run.
  on_worker([&] { EXPECT_TRUE(scanner()->disks().empty()); });
  DeviceBindWnd::GetInstance()->Destroy();
}

// --- The importer base ---

class ImporterTest : public DiskImportTest {
 protected:
  void SetUp() override {
    DiskImportTest::SetUp();
    // Raises the import flag; with it down a scan finds nothing, as the stopped import at the end
    // shows.
    usb_import_dispatcher::GetInstance()->Start();  // import_running
    fs::create_directories(utf16_to_utf8(import_folder()));
  }
  // A staged copy of `bytes` in a slot of its own, as the importer makes.
  std::u16string stage(const std::string& name, const std::string& bytes) {
    const std::u16string slot = make_staging_slot(staging() + u"/import");
    const std::u16string staged = slot + u"/" + utf8_to_utf16(name);
    test::write_file(utf16_to_utf8(staged), bytes);
    return staged;
  }
  // The default maps live only for the call, which is enough because the importer keeps maps of
  // its own.
  void init(usb_device_base* importer,
            const import_file_map& contents = {},
            const import_file_map& device_files = {}) {
    USB_DEVICE_ITEM device;
    device.series = "s1";
    importer->init(staging(), import_folder(), contents, device_files, device);
  }
  std::string read(const std::string& rel) {
    return test::read_file(utf16_to_utf8(import_folder()) + "/" + rel);
  }
};

TEST_F(ImporterTest, CollisionsTakeNumberedNamesAndDuplicatesAreDropped) {
  put(import_folder(), "a.jpg", picture(1));
  put(import_folder(), "a(1).jpg", picture(2));
  const struct {
    std::string staged_name;
    std::string bytes;
    bool imported;
    std::string lands_as;
  } cases[] = {
      {"a.jpg", picture(3), true, "a(2).jpg"},
      {"a.jpg", picture(2), false, ""},    // the same as a(1).jpg
      {"b.JPG", picture(4), true, "b.JPG"},
  };
  usb_device_base importer;
  // No known contents are given, so the importer cannot tell beforehand what already lies in the
  // import folder.
  init(&importer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lands_as);
    links_.clear_posted();
    const std::u16string staged = stage(c.staged_name, c.bytes);
    std::string hash;
    // True even for the duplicate: the content map does not hold picture 2. It is import_file that
    // finds it, by comparing with the files under the wanted name and its numbered forms.
    ASSERT_TRUE(importer.is_new_file(staged, "key-" + c.lands_as, &hash, false,
                                     import_folder() + u"/" +
                                         utf8_to_utf16(c.staged_name)));
    std::u16string target = import_folder() + u"/" + utf8_to_utf16(c.staged_name);
    // Picture 3 differs from a.jpg and a(1).jpg and gets the free name a(2).jpg. Picture 2 equals
    // a(1).jpg, so it is dropped, which is reported as an existing file and answered with false.
    EXPECT_EQ(c.imported,
              importer.import_file(staged, "key-" + c.lands_as, hash, false,
                                   &target));
    // The staged file is gone in both outcomes: moved into the folder or removed as a duplicate.
    EXPECT_FALSE(fs::exists(utf16_to_utf8(staged)));
    if (c.imported) {
      EXPECT_EQ(c.bytes, read(c.lands_as));
      EXPECT_EQ((std::vector<std::string>{"usb_import_dispatcher::NotifyAddNewFile"}),
                links_.posted_names());
    } else {
      EXPECT_EQ((std::vector<std::string>{"usb_import_dispatcher::NotifyCheckExistFile"}),
                links_.posted_names());
    }
  }
  // Counts a(2).jpg and b.JPG; the dropped duplicate does not raise it.
  EXPECT_EQ(2, importer.imported_count());
  EXPECT_EQ(1u, importer.recorded().size());  // the duplicate
  // Imported contents are known for the rest of the run.
  std::string hash;
  EXPECT_FALSE(importer.is_new_file(stage("again.jpg", picture(3)), "k2", &hash,
                                    false, import_folder() + u"/again.jpg"));
}

TEST_F(ImporterTest, KnownContentIsPostedAsACopyAndTinyFilesAreLeft) {
  const std::u16string known = stage("k.jpg", picture(5));
  import_file_map contents;
  import_file_map unused;
  know(known, &unused, &contents);
  usb_device_base importer;
  init(&importer, contents);
  std::string hash;
  EXPECT_FALSE(importer.is_new_file(known, "dk", &hash, false,
                                    import_folder() + u"/k.jpg"));
  EXPECT_EQ((std::vector<std::string>{"usb_device_base::is_new_file"}),
            links_.posted_names());
  ASSERT_EQ(1u, importer.recorded().size());
  EXPECT_EQ("dk", importer.recorded()[0].device_hash);
  // The device key is entered as well, so the same device file is known by its key from now on.
  EXPECT_EQ(1u, importer.known_device_files().count("dk"));

  links_.clear_posted();
  const std::u16string tiny = stage("t.jpg", std::string(32, 't'));
  // False does not always mean known: a file this small is left out with no post and no record, so
  // the recorded count stays at one.
  EXPECT_FALSE(importer.is_new_file(tiny, "dt", &hash, false,
                                    import_folder() + u"/t.jpg"));
  EXPECT_TRUE(links_.posted_names().empty());
  EXPECT_EQ(1u, importer.recorded().size());
}

TEST_F(ImporterTest, ACloudOnlyFolderUploadsUnderTheJournalsFreeName) {
  links_.cloud_only_folder = u"/imp";
  links_.journal_paths = {u"/imp/c.jpg", u"/imp/c(1).jpg"};
  // SetUp made the folder. Removing it takes away any local files to compare names with, so the
  // free name can come only from the journal, and the check at the end can show that the import
  // does not make the folder again.
  fs::remove_all(utf16_to_utf8(import_folder()));
  usb_device_base importer;
  init(&importer);
  const std::u16string staged = stage("c.jpg", picture(6));
  std::string hash;
  ASSERT_TRUE(importer.is_new_file(staged, "dc", &hash, false,
                                   import_folder() + u"/c.jpg"));
  std::u16string target = import_folder() + u"/c.jpg";
  EXPECT_TRUE(importer.import_file(staged, "dc", hash, false, &target));
  // The journal holds c.jpg and c(1).jpg, so the upload goes out as c(2).jpg.
  EXPECT_EQ((std::vector<std::string>{"upload(c(2).jpg,/imp)"}), links_.calls());
  // The staged file took the new name; the folder is not made locally.
  EXPECT_TRUE(fs::exists(utf16_to_utf8(staged.substr(0, staged.rfind(u'/')) +
                                       u"/c(2).jpg")));
  EXPECT_FALSE(fs::exists(utf16_to_utf8(import_folder())));
}

TEST_F(ImporterTest, WithoutTheRotationProgramAPictureIsImportedUnturned) {
  test::exif_fields exif;
  // Orientation 6 is EXIF's mark for a picture that needs a quarter turn clockwise to stand
  // upright.
  exif.orientation = 6;
  const std::string sideways = test::make_test_jpeg(32, 16, exif);
  const std::u16string staged = stage("r.jpg", sideways);
  std::string date;
  // Makes sure the picture does ask for a turn; otherwise the unchanged bytes below would prove
  // nothing.
  ASSERT_TRUE(read_exif_rotation(staged, date));
  usb_device_base importer;
  init(&importer);
  std::string hash;
  ASSERT_TRUE(importer.is_new_file(staged, "dr", &hash, true,
                                   import_folder() + u"/r.jpg"));
  std::u16string target = import_folder() + u"/r.jpg";
  // Rotation is asked for, yet its failure must not lose the picture: the import succeeds with the
  // original bytes.
  EXPECT_TRUE(importer.import_file(staged, "dr", hash, true, &target));
  EXPECT_EQ(sideways, read("r.jpg"));
}

// --- The disk importer ---

TEST_F(ImporterTest, DiskImportCopiesWhatIsNewAndReportsIt) {
  const std::u16string v = add_volume("CARD", 1, true, "E:ID_SERIAL=S1\n");
  put(v, "DCIM/100/a.jpg", picture(1));
  put(v, "DCIM/.thumbs/t.jpg", picture(2));
  put(v, "Pictures/p.jpg", picture(3));
  put(v, "Pictures/old.jpg", picture(4));
  import_file_map device_files;
  import_file_map unused;
  // The key alone goes into the importer's known files and the hash is thrown away, so old.jpg
  // must be skipped by its device key.
  know(v + u"/Pictures/old.jpg", &device_files, &unused);

  count_usb_import_event("disk");
  usb_mass_storage_import* disk = usb_mass_storage_import::GetInstance();
  USB_DEVICE_ITEM device;
  device.path = v;
  disk->init(staging(), import_folder(), {}, device_files, device);
  ASSERT_TRUE(disk->run());
  EXPECT_EQ(picture(1), read("a.jpg"));
  EXPECT_EQ(picture(3), read("p.jpg"));
  EXPECT_FALSE(fs::exists(utf16_to_utf8(import_folder()) + "/t.jpg"));
  EXPECT_FALSE(fs::exists(utf16_to_utf8(import_folder()) + "/old.jpg"));
  // The total comes before the first file and the completion after the last, with one notice for
  // each of the two imported files.
  EXPECT_EQ((std::vector<std::string>{
                "usb_import_dispatcher::NotifyTotalFileCnt",
                "usb_import_dispatcher::NotifyAddNewFile",
                "usb_import_dispatcher::NotifyAddNewFile",
                "usb_import_dispatcher::NotifyImportComplete"}),
            links_.posted_names());
  EXPECT_EQ((std::vector<std::string>{"send_statistics"}), links_.calls());
  // The importer is a single shared object, so run() has to leave it empty for the next init().
  EXPECT_TRUE(disk->files().empty());  // reset

  // Nothing new (and the disk gone): a total of nothing, no statistics.
  links_.clear_posted();
  links_.clear_calls();
  count_usb_import_event("disk");
  // Only the mount is gone; the files can still be read, which the calls of know below depend on.
  unmount_all();
  import_file_map all;
  know(v + u"/DCIM/100/a.jpg", &all, &unused);
  know(v + u"/Pictures/p.jpg", &all, &unused);
  know(v + u"/Pictures/old.jpg", &all, &unused);
  disk->init(staging(), import_folder(), {}, all, device);
  ASSERT_TRUE(disk->run());
  // The total is posted even when it is nothing, so the manager still hears of the beginning and
  // the end of an import.
  EXPECT_EQ((std::vector<std::string>{
                "usb_import_dispatcher::NotifyTotalFileCnt",
                "usb_import_dispatcher::NotifyImportComplete"}),
            links_.posted_names());
  EXPECT_TRUE(links_.calls().empty());
  // The second count was not sent, so it is dropped here before it can reach another test.
  clear_usb_import_statistic();
}

TEST_F(ImporterTest, AStoppedImportReportsNoTotal) {
  const std::u16string v = add_volume("CARD", 1, true, "E:ID_SERIAL=S1\n");
  put(v, "DCIM/a.jpg", picture(1));
  // Lowers the flag that SetUp raised, before the scan begins.
  usb_import_dispatcher::GetInstance()->Stop();
  usb_mass_storage_import* disk = usb_mass_storage_import::GetInstance();
  USB_DEVICE_ITEM device;
  device.path = v;
  disk->init(staging(), import_folder(), {}, {}, device);
  // Nothing is counted although the disk holds a new picture, and no total is posted, since a
  // total of nothing would look like a finished scan.
  EXPECT_EQ(0u, disk->scan());
  EXPECT_TRUE(links_.posted_names().empty());
  // run() was not called here, so the shared importer still holds this test's folders and device
  // until it is reset by hand.
  disk->reset();
}

}  // namespace
}  // namespace engine
