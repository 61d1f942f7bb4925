// status_lines: what plexa_host prints by default, one readable line per
// change of the sync's state, made from the engine's events:
//
//   signed in as ann (12.5 MB of 10.0 GB used)
//   scanning the folder
//   hashing 12 files
//   uploading 3 files (1.5 of 4.0 MB, 2.10 MB/s, about 2 s left)
//   up to date
//   1 folder cannot be synced          (instead of up to date: a folder the
//                                       engine could not read)
//   cannot sync /home/ann/Zembra/a:b: the name cannot be used in this folder
//   cannot download /home/ann/Zembra/big.iso: the disk is full
//   changes came faster than they were read, the folder is compared again:
//   raise fs.inotify.max_queued_events
//
// These are the words of the sync's state and of each item it leaves out
// or cannot bring; docs/plexa_host.md lists every line with its cause. The
// words of the sync's trouble (the cloud unreachable, a blocked sync, each
// item not synced) come from the table the client's tray says them from,
// common/utils/sync_status_words.h, in English.
//
// The words are the program's own, not the engine's locale texts (which
// need a locale pack): the state comes from the status event's state code
// and the keys of its status object, the bytes of a transfer from the
// engine's transfer list (`transfers`), which lists the first files of each
// direction. Nothing is said about the sync being signed out or offline
// before the first sign-in. A line is told only when it says something new,
// and a line whose figures alone changed at most every kProgressMs (the
// status events repeat, so the latest figures come out in time). Figures
// never pass their total, a transfer whose bytes are all there has no
// speed, the engine's time left is said once it has stood kEstimateAfterMs
// (and, with transfers, once they have moved that long), and "scanning the
// folder" is the first scan's alone.
//
// Thread-safety: the engine raises events on several threads; every member
// takes one lock, and `transfers` is called under it (it must not raise
// events). stop_asking() ends the calls of `transfers`, before the engine
// goes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tools {

// One line of the engine's transfer list.
struct transfer_line {
  int32_t status = 0;  // 0-6 a download, 7-13 an upload (12: in trouble)
  std::string path;    // local path, UTF-8
  int64_t total = 0;
  int64_t done = 0;
};

class status_lines {
 public:
  static constexpr uint32_t kProgressMs = 5000;
  // A transfer's time left is said once transfers have moved this long.
  static constexpr uint32_t kEstimateAfterMs = 5000;

  // `user` names the account in the sign-in line; `transfers` lists the
  // engine's transfers; `now_ms` is a monotonic clock.
  status_lines(std::string user,
               std::function<std::vector<transfer_line>()> transfers,
               std::function<uint64_t()> now_ms);

  // Each returns the lines to print (often none).
  std::vector<std::string> login_status(int32_t state);
  std::vector<std::string> disk_status(int64_t used, int64_t total);
  std::vector<std::string> sync_status(int32_t signed_out, int32_t state);
  std::vector<std::string> status_object(const std::string& json);
  std::vector<std::string> invalid_file(const std::string& path);
  // A notice (OnUserDirectoryTreeChanged): its kind, its second argument
  // (the cause of an item not synced), its path and its message (the
  // figures of a download without room).
  std::vector<std::string> notice(int32_t kind,
                                  int32_t code,
                                  const std::string& path,
                                  const std::string& message = {});
  // The sync of the folder has been asked to start.
  void sync_started();
  // `transfers` is not called any more.
  void stop_asking();

  // "12.5 MB", "1.0 GB", "512 bytes".
  static std::string size_text(int64_t bytes);
  // "2 s", "1 min 5 s", "2 h 3 min".
  static std::string time_text(int64_t seconds);
  // The line of an item the sync leaves out or cannot bring, for a cause of
  // plexa_not_synced_cause (interfaces/plexa.h).
  static std::string not_synced_text(int32_t cause, const std::string& path);

 private:
  std::vector<std::string> state_line_locked();
  // "1 folder cannot be synced", for the folders told unreadable.
  std::string folders_text() const;
  void file_lines_locked(std::vector<std::string>* out);

  const std::string user_;
  const std::function<uint64_t()> now_ms_;

  std::mutex lock_;
  // Everything below is guarded by lock_.
  std::function<std::vector<transfer_line>()> transfers_;
  bool signed_in_ = false;
  bool sync_started_ = false;
  int64_t used_ = -1, total_ = -1;
  int32_t signed_out_ = 1;
  int32_t state_ = -1;
  std::string object_;          // the last status object
  std::string last_line_;       // the last state line printed
  std::string last_shape_;      // ... without its figures
  uint64_t last_line_ms_ = 0;   // when it was printed
  std::optional<uint64_t> moving_since_ms_;  // transfers have a speed since
  std::optional<uint64_t> estimate_since_ms_;  // a time left is given since
  bool up_to_date_seen_ = false;  // the first scan is over
  // Folders the engine told it cannot read: they stay out of the cloud
  // until the engine reads them at a later start.
  std::set<std::string> unreadable_folders_;
  std::set<std::string> told_;  // files already said to be stuck
};

}  // namespace tools
