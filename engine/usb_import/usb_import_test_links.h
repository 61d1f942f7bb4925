// A links object for the photo-import tests: posts to the "sync thread" are
// queued and run by the test (run_posted), delayed posts wait on a manual
// clock (advance), the session and the download table answer what the test
// sets, and every command and every device-side call is recorded. The
// device-side calls arrive on the scan worker and the import thread, so the
// record is guarded. Beside it: a sink that records the service's events,
// and a device watcher the test fires by hand.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "engine/test/neutral_usb_import_links.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/usb_import_links.h"
#include "platform/sysinfo/removable_media.h"
#include "platform/text/utf.h"

namespace engine::test {

class recording_import_links : public engine_test::neutral_usb_import_links {
 public:
  bool post_to_sync(const platform::location& from,
                    platform::closure task) override {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back({from.function_name(), std::move(task), now_});
    return true;
  }
  bool post_delayed_to_sync(const platform::location& from,
                            platform::closure task,
                            uint64_t delay_ms) override {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back({from.function_name(), std::move(task), now_ + delay_ms});
    return true;
  }
  bool session_token(std::string* out) override {
    if (session.empty())
      return false;
    *out = session;
    return true;
  }
  bool send_usb_info(const std::string& s, uint32_t version) override {
    record("send_usb_info(" + s + "," + std::to_string(version) + ")");
    return true;
  }
  void cancel_usb_info() override { record("cancel_usb_info"); }
  bool send_import_folder(const std::u16string& folder,
                          const std::string& s) override;
  void report_device_arrival_event() override { record("E1117"); }
  bool download_target_known(const std::string& key) override {
    return key == known_target_key;
  }
  void scan_all_devices(const import_file_map& a,
                        const import_file_map& b) override {
    record("scan_all_devices(" + std::to_string(a.size()) + "," +
           std::to_string(b.size()) + ")");
  }
  void watch_portable_devices(const import_file_map&,
                              const import_file_map&) override {
    record("watch_portable_devices");
  }
  void ignore_device(const std::string& series) override {
    record("ignore_device(" + series + ")");
  }
  void import_device(const std::u16string&,
                     std::unique_ptr<import_file_map> known,
                     std::unique_ptr<import_file_map> device,
                     const USB_DEVICE_ITEM& item) override {
    record("import_device(" + item.series + "," +
           std::to_string(known->size()) + "," +
           std::to_string(device->size()) + ")");
  }
  void add_imported_count() override { record("add_imported_count"); }
  bool folder_cloud_only(const std::u16string& folder) override {
    return !folder.empty() && folder == cloud_only_folder;
  }
  bool journal_has(const std::u16string& path) override {
    return journal_paths.count(path) != 0;
  }
  bool upload_to_cloud(std::vector<std::u16string> files,
                       const std::u16string& folder) override;
  void send_statistics(std::unique_ptr<ct_data>) override {
    record("send_statistics");
  }

  // The names of the posts waiting, in order, without running them.
  std::vector<std::string> posted_names() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const post& p : posted_)
      out.push_back(p.name);
    return out;
  }
  void clear_posted() {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.clear();
  }
  // Runs the posts due by now, in order, including those they post.
  // Answers the names of the tasks that ran.
  std::vector<std::string> run_posted();
  // Moves the clock on by `ms` and runs what falls due.
  std::vector<std::string> advance(uint64_t ms) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      now_ += ms;
    }
    return run_posted();
  }
  // The calls so far; waits (bounded) until at least `n` are there.
  std::vector<std::string> calls(size_t n = 0);
  void clear_calls() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

  std::string session;
  std::string known_target_key;
  // Set before the threads start; read on them.
  std::u16string cloud_only_folder;
  std::set<std::u16string> journal_paths;

 private:
  struct post {
    std::string name;
    platform::closure task;
    uint64_t due;
  };
  void record(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<post> posted_;        // guarded by lock_
  std::vector<std::string> calls_;  // guarded by lock_
  uint64_t now_ = 0;                // guarded by lock_
};

// A sink of the import service's events, each recorded as "Name:payload"
// (events, or take to empty the record). `on_detected` runs on the
// raising thread before a detection is recorded; `answer` is what each
// event returns to the raiser.
class recording_import_sink
    : public platform::com_object_root<IUsbImportEvents> {
 public:
  HRESULT OnUsbDeviceDetected(BSTR t) override {
    if (on_detected)
      on_detected();
    return add("Detected", t);
  }
  HRESULT OnImportStart(BSTR t) override { return add("Start", t); }
  HRESULT OnImportProgress(BSTR t) override { return add("Progress", t); }
  HRESULT OnImportComplete(BSTR t) override { return add("Complete", t); }
  HRESULT OnImportDirectoryChanged(BSTR t) override {
    return add("Directory", t);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(events_, {});
  }
  // Set before the events may come.
  std::function<void()> on_detected;
  HRESULT answer = S_OK;

 private:
  HRESULT add(const char* name, BSTR text) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::string(name) + ":" +
                      platform::utf16_to_utf8(
                          std::u16string(text, SysStringLen(text))));
    return answer;
  }
  std::mutex lock_;
  std::vector<std::string> events_;  // guarded by lock_
};

// A watcher the test fires by hand (on its own thread, as the real one).
class fake_watcher : public platform::device_watcher {
 public:
  bool start(std::function<void()> changed) override {
    std::lock_guard<std::mutex> hold(lock_);
    changed_ = std::move(changed);
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> hold(lock_);
    changed_ = nullptr;
  }
  void fire() {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> hold(lock_);
      f = changed_;
    }
    if (f)
      std::thread(f).join();
  }

 private:
  std::mutex lock_;
  std::function<void()> changed_;
};

}  // namespace engine::test
