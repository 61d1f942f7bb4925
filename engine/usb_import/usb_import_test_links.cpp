/*
 * Writes two of the recorded calls as text, runs queued posts against the manual clock, and lets a
 * test wait for calls made on other threads. Queue, clock and record share one mutex; run_posted
 * gives it up before each task, so a task can post again or record a call.
 */
#include "engine/usb_import/usb_import_test_links.h"

#include <chrono>

#include "platform/text/utf.h"

namespace engine::test {

bool recording_import_links::send_import_folder(const std::u16string& folder,
                                                const std::string& s) {
  record("send_import_folder(" + platform::utf16_to_utf8(folder) + "," + s +
         ")");
  return true;
}

bool recording_import_links::upload_to_cloud(std::vector<std::u16string> files,
                                             const std::u16string& folder) {
  std::string names;
  for (const std::u16string& f : files) {
    // A path without a slash is kept whole. Names are joined with no separator: a/x.jpg and
    // b/y.jpg are recorded as x.jpgy.jpg.
    const size_t slash = f.find_last_of(u'/');
    names += platform::utf16_to_utf8(
        slash == std::u16string::npos ? f : f.substr(slash + 1));
  }
  record("upload(" + names + "," + platform::utf16_to_utf8(folder) + ")");
  return true;
}

std::vector<std::string> recording_import_links::run_posted() {
  std::vector<std::string> ran;
  for (;;) {
    post next;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto due = posted_.end();
      for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        // The strict comparison keeps the earlier post on a tie: dues 5, 3, 3 run second, third,
        // first.
        if (it->due <= now_ && (due == posted_.end() || it->due < due->due))
          due = it;
      }
      if (due == posted_.end())
        return ran;
      next = std::move(*due);
      posted_.erase(due);
    }
    ran.push_back(next.name);
    next.task();
  }
}

std::vector<std::string> recording_import_links::calls(size_t n) {
  std::unique_lock<std::mutex> hold(lock_);
  // Generous: the calls come from worker threads on a loaded machine.
  changed_.wait_for(hold, std::chrono::seconds(120),
                    [&] { return calls_.size() >= n; });
  return calls_;
}

}  // namespace engine::test
