// Writes a file that must never be left half-written, coalescing changes.
//
//   writer.ScheduleWrite(this);   // 10 s after the first unsaved change
//   writer.WriteNow(text);        // at once
//
// ScheduleWrite arms a one-shot timer on the owner's loop for the commit
// interval (10 s); later calls while it runs change nothing, so the file is
// written 10 s after the first unsaved change whatever follows. The write
// itself is a task on the FILE thread holding a copy of the text: the text
// goes to a temporary file beside the target (mode 0600), is flushed to disk
// and renamed over the target, so a crash leaves the old file or the new one,
// never an empty or partial one. When the FILE thread no longer runs, the
// write runs at once on the calling thread.
//
// A write that fails leaves the target as it was and the writer pending
// again: the data source is asked anew at the next commit, the timer or the
// owner's end (the failure comes back to the owner's loop by a task).
//
// Thread-safety: the writer and its timer belong to the thread that made it
// (the UI thread, or the main thread during the settings import, which has
// no loop yet: there a scheduled write is made at once).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/common/zembra_thread.h"
#include "platform/base/timer.h"

namespace platform {
class task_runner;
}

class ImportantFileWriter {
 public:
  class DataSource {
   public:
    virtual ~DataSource() = default;
    virtual bool SerializeData(std::string* data) = 0;
  };

  static constexpr int64_t kCommitIntervalMs = 10000;

  ImportantFileWriter(
      std::string path,
      std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy);
  ImportantFileWriter(const ImportantFileWriter&) = delete;
  ImportantFileWriter& operator=(const ImportantFileWriter&) = delete;
  // The owner leaves it idle first (a pending write is reported).
  ~ImportantFileWriter();

  const std::string& path() const { return path_; }
  bool HasPendingWrite() const;
  void ScheduleWrite(DataSource* serializer);
  void DoScheduledWrite();
  void WriteNow(const std::string& data);

  // Writes `data` over `path` the safe way; false when any step failed (the
  // failure is counted and logged). Runs on the calling thread.
  static bool WriteFileAtomically(const std::string& path,
                                  const std::string& data);
  // "ImportantFile.TempFileFailures": how many writes failed with `code`
  // (0 create, 1 open, 2 close, 3 short write, 4 rename).
  static int TempFileFailureCount(int code);

 private:
  void OnWriteFailed();

  const std::string path_;
  std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy_;
  std::shared_ptr<platform::task_runner> origin_;  // null without a loop
  platform::one_shot_timer timer_;
  DataSource* serializer_ = nullptr;  // the pending write's source
  DataSource* last_serializer_ = nullptr;
  std::shared_ptr<bool> alive_;  // told to FILE tasks through weak pointers
};
