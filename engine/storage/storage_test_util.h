// A receiver for every report of the storage requests, recording each as
// one line of text, for the storage tests.
//
// Thread-safety: the handler-side reports arrive on the frame thread (the
// test's); upload_results arrives on the sync thread and is read after the
// test flushed it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/cmd_block_list_searcher.h"
#include "engine/storage/storage_links.h"
#include "engine/storage/upload_data_handlers.h"
#include "engine/upload/upload_file_record.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace storage_test {

// Keeps two separate logs: calls for reports made directly by the handlers, sync_calls_ for those
// that came through a task manager's posted task. A test compares lines as text, so the word order
// and single spaces built here are part of what it expects; a token "T" with the values 1 and 2
// reads "token T 1 2".
class recorder : public storage_token_results,
                 public instant_upload_results,
                 public file_id_results,
                 public commit_results,
                 public upload_handler_owner,
                 public block_list_events,
                 public upload_results {
 public:
  static std::string n(int64_t v) { return std::to_string(v); }

  // Frame side.
  std::vector<std::string> calls;
  // Payloads too large for a line are kept beside the log. Each new report overwrites the last
  // one, so a test has to look at them before it starts the next request.
  std::vector<upload_in_sec> instant;
  DjangoFileMetaData meta;
  std::vector<std::string> hashes;
  // A running sum over chunk and multipart progress that nothing here resets; a test that sends
  // twice on one recorder sees both added up.
  uint64_t progress = 0;

  void on_token(const std::string& token, int64_t c, int64_t e) override {
    calls.push_back("token " + token + " " + n(c) + " " + n(e));
  }
  void notify_get_token_failed(int32_t code) override {
    calls.push_back("token_failed " + n(code));
  }
  void notify_django_selkill_success(
      std::unique_ptr<std::vector<upload_in_sec>> list) override {
    // The list is copied out because the unique_ptr frees it when this call returns; two entries
    // log as "instant 2".
    instant = *list;
    calls.push_back("instant " + n(static_cast<int64_t>(list->size())));
  }
  void notify_django_selkill_failed(int32_t code) override {
    calls.push_back("instant_failed " + n(code));
  }
  void notify_get_django_id_success(const std::u16string& path,
                                    const std::string& id) override {
    calls.push_back("id " + platform::utf16_to_utf8(path) + " " + id);
  }
  void notify_get_django_id_failed(int32_t code) override {
    calls.push_back("id_failed " + n(code));
  }
  void notify_commit_django_success(
      std::unique_ptr<DjangoFileMetaData> m) override {
    meta = *m;
    calls.push_back("commit " + m->id);
  }
  void notify_commit_django_failed(const std::string& id,
                                   int32_t code) override {
    calls.push_back("commit_failed " + id + " " + n(code));
  }
  void OnHandlerMessage(uint32_t id, void*, int64_t value) override {
    // The sender's pointer is left out, so equal messages from two handlers give equal lines.
    // Block 3 stored, message 0 with value 3, reads "msg 0 3".
    calls.push_back("msg " + n(id) + " " + n(value));
  }
  void on_chunk_progress(django_post_chunk_handler*, uint64_t bytes) override {
    // Progress is summed and not logged: the number of writes depends on how the transport splits
    // the request, and a line for each would make next_call return progress in place of the
    // outcome.
    progress += bytes;
  }
  void on_multipart_progress(const std::vector<upload_file_record*>&,
                             uint64_t bytes) override {
    progress += bytes;
  }
  void on_block_list(const std::string& gcid,
                     int32_t kind,
                     int32_t code,
                     const std::vector<std::string>& list) override {
    hashes = list;
    calls.push_back("blocks " + gcid + " " + n(kind) + " " + n(code) + " " +
                    n(static_cast<int64_t>(list.size())));
  }

  // Sync side.
  void on_instant_upload_done(
      std::unique_ptr<std::vector<upload_in_sec>> list) override {
    // The "done_" prefix tells a report that crossed to the sync thread from the handler's own
    // "instant" line.
    sync("done_instant " + n(static_cast<int64_t>(list->size())));
  }
  void on_instant_upload_failed(int32_t code) override {
    sync("done_instant_failed " + n(code));
  }
  void on_file_id_done(const std::u16string& path,
                       const std::string& id) override {
    sync("done_id " + platform::utf16_to_utf8(path) + " " + id);
  }
  void on_file_id_failed(int32_t code) override {
    sync("done_id_failed " + n(code));
  }
  void on_commit_done(std::unique_ptr<DjangoFileMetaData> m) override {
    sync("done_commit " + m->id);
  }
  void on_commit_failed(const std::string& id, int32_t code) override {
    sync("done_commit_failed " + id + " " + n(code));
  }
  // Returns a copy made under the lock, so the caller can walk it while the sync thread goes on
  // adding lines.
  std::vector<std::string> sync_lines() {
    std::lock_guard<std::mutex> g(lock_);
    return sync_calls_;
  }

 private:
  void sync(std::string line) {
    std::lock_guard<std::mutex> g(lock_);
    sync_calls_.push_back(std::move(line));
  }
  std::mutex lock_;
  std::vector<std::string> sync_calls_;  // guarded by lock_
};

// Runs `start` through `on_frame` (on the frame thread, where the recorder's
// calls land) and waits for the recorder's next call; its line, or empty
// (and a failure) when none comes.
template <class OnFrame>
std::string next_call(recorder& rec,
                      OnFrame&& on_frame,
                      const std::function<void()>& start) {
  // The index the next line will get. It is read in the same frame-thread run that calls start, so
  // a report made inside start itself is not missed. With 3 lines logged before, the wait ends
  // when a fourth exists and returns calls[3].
  size_t before = 0;
  on_frame([&] {
    before = rec.calls.size();
    start();
  });
  std::string line;
  EXPECT_TRUE(test_kit::eventually([&] {
    // on_frame must finish running the function before it returns, because the lambda writes to
    // the local line by reference.
    on_frame([&] {
      if (rec.calls.size() > before)
        line = rec.calls[before];
    });
    // An empty line can stand for "nothing yet" because each line the recorder logs begins with a
    // word.
    return !line.empty();
  }));
  return line;
}

}  // namespace storage_test

}  // namespace engine
