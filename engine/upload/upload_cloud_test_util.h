// The upload pipeline's cloud fixtures, shared by the cloud tests and the
// benchmarks: the upload task manager on the real frame against the test
// cloud (UploadCloudTest), and the whole pipeline with the dispatcher on the
// sync thread (UploadPipelineCloudTest).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/core/worker_threads.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/storage/django_token_manager.h"
#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_task_managers.h"
#include "engine/storage/storage_test_util.h"
#include "engine/test/neutral_upload_dispatcher_links.h"
#include "engine/test/sync_thread_call.h"
#include "engine/upload/io_up_task_mgr.h"
#include "engine/upload/upload_dispatcher.h"
#include "engine/upload/upload_message_router.h"
#include "platform/config/service_ini.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"

namespace engine {

namespace upload_cloud {

using json = nlohmann::json;

// Both task_for and hashed_file cut files with this size, so a 9 MiB file becomes blocks of 4, 4
// and 1 MiB.
constexpr size_t kBlock = 4 * 1024 * 1024;

// Returns the raw digest bytes, not hex: 16 for MD5 and 20 for SHA-1, which may hold zero bytes.
inline std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// A block's id: SHA-1 over the MD5 of each 4 KiB piece.
inline std::string block_id(const std::string& data) {
  std::string md5s;
  // substr stops at the end of the data, so the last piece may be short: 10000 bytes give pieces
  // of 4096, 4096 and 1808, and SHA-1 then runs over 48 bytes of MD5s. Empty data skips the loop
  // and gives the SHA-1 of nothing.
  for (size_t at = 0; at < data.size(); at += 4096)
    md5s += digest(EVP_md5(), data.substr(at, 4096));
  return digest(EVP_sha1(), md5s);
}

using test_kit::random_bytes;

// The results, kept as lines; posted from the frame thread, read by the test.
class result_log : public upload_task_results {
 public:
  // Returns a copy made under the lock, so a test can walk it while the frame thread goes on
  // adding lines.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool has(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The callbacks keep a fixed word and drop the task pointer, so a line stays valid after its
  // task is gone but does not tell which file it was for.
  void on_blocks_sent(uploading_file_state*) override { add("blocks_sent"); }
  void on_upload_error(uploading_file_state*, const void*) override {
    add("upload_error");
  }
  void on_capacity_short(uploading_file_state*, const void*) override {
    add("capacity_short");
  }
  void OnReadFileError(uploading_file_state*, bool, bool) override {
    add("read_error");
  }
  void on_task_cancelled(uploading_file_state*) override { add("cancelled"); }
  void on_batch_finished() override { add("batch_finished"); }
  void on_batch_file_stored(uploading_file_state*) override {
    add("batch_stored");
  }
  void on_upload_finished(uploading_file_state*) override { add("finished"); }
  void request_rehash(const std::string&) override { add("rehash"); }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Builds in order of need: the cloud first, since its ports and CA file go into the settings, then
// the engine threads, a storage token, and last the task manager whose senders use that token. The
// token manager and task manager are made, used and destroyed through on_frame.
class UploadCloudTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    // The directory comes from the environment, so ZEMBRA_BIN_DIR must be set before the fixture
    // runs.
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    setting_view::set_string(s, "django", "django_up_host", "127.0.0.1");
    setting_view::set_int64(s, "django", "django_port", cloud_.http_port());
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    ASSERT_TRUE(start_engine_threads());
    on_frame([&] {
      tokens_ = std::make_unique<django_token_manager>();
      tokens_->set_target("127.0.0.1", cloud_.http_port());
      // This scheduler does nothing when called, so a retry asked of it never comes; the request
      // below is the one the fixture makes.
      tokens_->set_retry_scheduler([](uint32_t) {});
      tokens_->request_token();
    });
    // The token arrives some time after the request, so the fixture polls for it before it builds
    // anything that sends. Reading t right after on_frame relies on that call returning only once
    // the lambda has run.
    ASSERT_TRUE(test_kit::eventually([&] {
      std::string t;
      on_frame([&] { tokens_->get_token(t); });
      return !t.empty();
    }));
    on_frame([&] {
      mgr_ = std::make_unique<io_up_task_mgr>();
      // Results go to results_, and the work runner calls its function at once on the calling
      // thread. The factories read mgr_ and tokens_ when they are called, so both must stay in
      // place as long as the manager can ask for a sender.
      mgr_->set_links(
          &results_, [](std::function<void()> work) { work(); },
          [this](const std::string& host, uint16_t port) {
            return make_storage_chunk_sender(mgr_.get(), tokens_.get(), host,
                                             port, mgr_->connections());
          },
          [this](const std::string& host, uint16_t port) {
            return make_storage_batch_sender(mgr_.get(), tokens_.get(), host,
                                             port, mgr_->connections());
          });
      mgr_->OnIoMessage(io_up_task_mgr::kStart, 1);
    });
  }
  void TearDown() override {
    // The manager's senders and the handlers were given a raw pointer to the token manager, so
    // tokens_ goes last. This has to happen before the engine threads stop, as it runs on the
    // frame thread.
    on_frame([&] {
      mgr_->shutdown();
      mgr_.reset();
      handlers_.clear();
      tokens_.reset();
    });
    stop_engine_threads();
    platform::set_service_ini_path(std::string());
    hosted_frame::TearDown();
  }

  json control(const std::string& method,
               const std::string& target,
               const std::string& body = {}) {
    cloud_testing::http_reply r = cloud_.control(method, target, body);
    // A wrong status marks the test failed but does not end it; the body is still parsed and
    // returned.
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return read_json(r.body);
  }
  // Runs `start` on the frame thread and waits for the recorder's next
  // report.
  std::string run(const std::function<void()>& start) {
    return storage_test::next_call(
        rec_, [this](const std::function<void()>& fn) { on_frame(fn); }, start);
  }
  // The handler reports to rec_ and is owned by handlers_, so the returned pointer is good until
  // TearDown clears that list and the caller must not delete it.
  template <class T>
  T* make() {
    auto h = std::make_unique<T>(&rec_, tokens_.get(), "127.0.0.1",
                                 cloud_.http_port());
    T* raw = h.get();
    handlers_.push_back(std::move(h));
    return raw;
  }
  // Asks the cloud for a storage id for the task's file, "/<name>", as the
  // dispatcher does before a large file's chunks, and gives it to the task.
  void give_file_id(uploading_file_state* t, const std::string& name) {
    auto* id_handler = make<django_get_metadata_handler>();
    file_id_request req;
    req.server_path = platform::utf8_to_utf16("/" + name);
    req.size = t->size;
    req.blocks = static_cast<int32_t>(t->blocks.size());
    // "a.txt" gives "txt". Without a dot rfind returns npos, npos + 1 wraps to 0, and the whole
    // name is sent as the extension.
    req.ext = name.substr(name.rfind('.') + 1);
    const std::string line = run([&] { id_handler->send(req); });
    const std::string prefix = "id /" + name + " ";
    // For "a.bin" the prefix is "id /a.bin " and what follows it is the id. A mismatch returns
    // from this helper only, leaving storage_file_id unset while the calling test runs on.
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    t->storage_file_id = line.substr(prefix.size());
  }
  // A task for `data` written to `name`, split into 4 MiB blocks.
  std::unique_ptr<uploading_file_state> task_for(const std::string& name,
                                                 const std::string& data) {
    const std::filesystem::path p = dir_ / name;
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a task can read it.
    std::ofstream(p, std::ios::binary) << data;
    upload_file_record r;
    // The name is widened one char at a time, so it has to be plain ASCII here; hashed_file
    // converts from UTF-8 instead.
    r.path = server_path(std::u16string(u"/").append(name.begin(), name.end()));
    r.path_key = "key-" + name;
    r.size = data.size();
    r.md5 = digest(EVP_md5(), data);
    std::string ids;
    for (size_t at = 0, i = 0; at < data.size(); at += kBlock, ++i) {
      const std::string piece = data.substr(at, kBlock);
      block_base b;
      b.set_index(static_cast<int32_t>(i));
      b.set_hash(block_id(piece));
      b.set_md5(digest(EVP_md5(), piece));
      b.set_range(byte_range(at, piece.size()));
      r.blocks.push_back(b);
      // Listing the block here too makes the task read the whole file, not just a part the cloud
      // lacks.
      r.blocks_to_read.push_back(b);
      ids += b.get_hash();
    }
    // A single block's id serves as the file's id; for more, it is the SHA-1 over the ids joined
    // in order, so three blocks hash 60 bytes. Either way it is 20 bytes long. hashed_file follows
    // the same rule.
    r.gcid = r.blocks.size() == 1 ? ids : digest(EVP_sha1(), ids);
    auto t = std::make_unique<uploading_file_state>(r);
    t->set_local_path(p.string());
    return t;
  }
  // Requests the cloud logged whose target begins with `prefix`.
  size_t logged(const std::string& method, const std::string& prefix) {
    return cloud_.logged_count(method, prefix);
  }
  size_t count(const std::string& line) {
    const std::vector<std::string> all = results_.lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  // Unlike control(), this checks no status, so an error reply's body is returned as if it were
  // content and shows up in the test's comparison.
  std::string content(const std::string& id) {
    return cloud_.control("GET", "/ctl/storage/content?id=" + id, {}).body;
  }

  cloud_testing::test_cloud cloud_;
  storage_test::recorder rec_;
  result_log results_;
  std::unique_ptr<django_token_manager> tokens_;
  std::unique_ptr<io_up_task_mgr> mgr_;
  std::vector<std::unique_ptr<storage_handler>> handlers_;
};

// Receives the messages routed_links posts and passes them to the router on the frame side.
class frame_router : public frame_client::asyn_message_handler {
 public:
  explicit frame_router(upload_message_router router) : router_(router) {}
  // Unregistering has to happen while router_ and the overrides below still exist, since a message
  // delivered later would call into a destroyed object.
  ~frame_router() override { unregister(); }
  void handle_message(uint32_t code, uintptr_t a, uintptr_t b) override {
    router_.handle(code, a, b);
  }
  // A payload can be a heap object its sender has already let go of, so a message that is not
  // handled still has to reach the router.
  void discard_message(uint32_t code, uintptr_t a, uintptr_t b) override {
    router_.discard(code, a, b);
  }

 private:
  upload_message_router router_;
};

// Carries the dispatcher's outgoing requests to the frame; the links not overridden here keep the
// neutral base's behaviour.
class routed_links : public engine_test::neutral_upload_dispatcher_links {
 public:
  explicit routed_links(frame_router* to) : to_(to) {}
  // The result decides who owns the payload: on false the dispatcher keeps it, and stop(), for
  // one, then deletes the task itself instead of waiting for a cancel answer.
  bool post_upload_message(uint32_t sub_code, uintptr_t payload) override {
    return to_->post_message(upload_message_router::kUploadTask, sub_code,
                             payload) == S_OK;
  }
  bool post_instant_upload(
      std::unique_ptr<std::vector<upload_in_sec>>& list) override {
    return post(upload_message_router::kInstantUpload, list);
  }
  bool post_file_id(std::unique_ptr<file_id_request>& request) override {
    return post(upload_message_router::kFileId, request);
  }
  bool post_commit(std::unique_ptr<std::string>& id) override {
    return post(upload_message_router::kCommit, id);
  }

 private:
  template <class T>
  bool post(uint32_t code, std::unique_ptr<T>& payload) {
    if (to_->post_message(code, 0,
                          reinterpret_cast<uintptr_t>(payload.get())) != S_OK)
      return false;
    // Ownership moves only after a successful post; on failure the caller's pointer still owns the
    // object. The receiver may already be using the object by now, so nothing here may look into
    // it.
    payload.release();
    return true;
  }
  frame_router* to_;
};

// Adds the dispatcher, a journal tree and the three other task managers to the base fixture.
// Requests go from the dispatcher through links_ and router_ to the managers, and their results
// come back to d_.
class UploadPipelineCloudTest : public UploadCloudTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; without this check the
    // code below would go on with a null mgr_.
    ASSERT_NO_FATAL_FAILURE(UploadCloudTest::SetUp());
    std::filesystem::create_directories(dir_ / "Sync");
    std::filesystem::create_directories(dir_ / "config");
    ASSERT_TRUE(set_sync_root_path(
        local_path(platform::utf8_to_utf16((dir_ / "Sync").string()))));
    ASSERT_TRUE(
        tree_.open(platform::utf8_to_utf16((dir_ / "config").string())));
    d_ = std::make_unique<upload_dispatcher>(&tree_);
    on_frame([&] {
      // Replaces the links set by the base fixture: results now go to the dispatcher, so results_
      // and count() see nothing from these uploads.
      mgr_->set_links(
          d_.get(), nullptr,
          [this](const std::string& host, uint16_t port) {
            return make_storage_chunk_sender(mgr_.get(), tokens_.get(), host,
                                             port, mgr_->connections());
          },
          [this](const std::string& host, uint16_t port) {
            return make_storage_batch_sender(mgr_.get(), tokens_.get(), host,
                                             port, mgr_->connections());
          });
      instant_ = std::make_unique<io_up_sec_task_mgr>();
      commits_ = std::make_unique<commit_django_task_mgr>();
      file_ids_ = std::make_unique<get_djangoid_task_mgr>();
      instant_->set_links(d_.get(), tokens_.get());
      commits_->set_links(d_.get(), tokens_.get());
      file_ids_->set_links(d_.get(), tokens_.get());
      instant_->start();
      commits_->start();
      file_ids_->start();
    });
    // The router is given raw pointers to the managers, so it is built after them and torn down
    // before them.
    router_ = std::make_unique<frame_router>(upload_message_router(
        mgr_.get(), instant_.get(), commits_.get(), file_ids_.get()));
    links_ = std::make_unique<routed_links>(router_.get());
    // The links must be in place before start(), which posts the manager's start message and its
    // limits through them.
    d_->set_links(links_.get());
    d_->start();
  }
  void TearDown() override {
    // stop() comes first because its cancel messages still need the router. It keeps tasks the
    // frame thread may still hold, and the dispatcher's destructor deletes those, so the manager
    // is shut down before d_ goes.
    on_sync([&] { d_->stop(); });
    router_.reset();
    on_frame([&] {
      instant_.reset();
      commits_.reset();
      file_ids_.reset();
      mgr_->shutdown();
    });
    on_sync([&] { d_.reset(); });
    UploadCloudTest::TearDown();
  }

  static void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
  }

  // Writes `data` to Sync/<name> and its hashed entry into the journal.
  void hashed_file(const std::string& name,
                   const std::string& data,
                   const std::string& version = "v1") {
    std::ofstream(dir_ / "Sync" / name, std::ios::binary) << data;
    file_journal_entry e;
    std::u16string path(u"/");
    path += platform::utf8_to_utf16(name);
    e.path = server_path(path);
    e.local.state = 2;
    e.local.dir = 0;
    e.local.size = static_cast<int64_t>(data.size());
    // Becomes the record's version_key. queue() passes no write generations, so the instant upload
    // step reads the journal again and removes a record whose version no longer matches; writing a
    // queued file again under another version makes that record stale.
    e.local.action_id = version;
    e.local.file_md5 = digest(EVP_md5(), data);
    std::string ids;
    for (size_t at = 0, i = 0; at < data.size(); at += kBlock, ++i) {
      const std::string piece = data.substr(at, kBlock);
      block_base b;
      b.set_index(static_cast<int32_t>(i));
      b.set_hash(block_id(piece));
      b.set_md5(digest(EVP_md5(), piece));
      b.set_range(byte_range(at, piece.size()));
      e.local.blocklist.push_back(b);
      ids += b.get_hash();
    }
    // The record takes this as its gcid. Files with equal data share it, so the second one queued
    // waits as same content instead of being asked for.
    e.local.fj_hash =
        e.local.blocklist.size() == 1 ? ids : digest(EVP_sha1(), ids);
    ASSERT_TRUE(tree_.put_entry(e));
  }
  void queue(std::vector<server_path> paths) {
    // Dropping comes first because add_files makes no second record for a queued path, so changed
    // content would be ignored. A path already queued with the same content leaves the list and
    // its record just takes the new version. This does not fill queued_.
    on_sync([&] {
      d_->drop_changed_files(&paths);
      d_->add_files(&paths);
    });
  }
  // Runs the dispatcher's steps on the sync thread, between the results the
  // task managers post there, until every queued record is in one of
  // `states`. Steps: 1 instant upload, 2 file id, 4 scheduling, retry and
  // commit. False when that did not happen within `limit_ms`.
  bool run_until_all_in(uint32_t states,
                        uint32_t steps,
                        uint32_t limit_ms = 120000) {
    // Each round either ends the pump (finished, set once) or posts the
    // next one, so once `finished` is set nothing of the pump is left.
    std::promise<bool> finished;
    std::atomic<bool> stop{false};
    std::function<void()> round;
    uint32_t rounds = 0;
    round = [&] {
      if (stop.load()) {
        // Once the promise is set the waiting caller may return and destroy the locals this lambda
        // refers to, so the round must end right here without touching them.
        finished.set_value(false);
        return;
      }
      // Calling this on each round does not flood the cloud: the step returns at once while its
      // gate has a request out. The file id and commit steps have gates of their own.
      if (steps & 1)
        d_->on_instant_upload_timer();
      // The other steps and the count walk the whole queue; every
      // `walk_every_` rounds is enough for them (the benchmark's queues are
      // large).
      if (rounds++ % walk_every_ != 0) {
        // With walk_every_ at 4, rounds 0, 4 and 8 go on to the walk below and the others end
        // here. The value must not be 0, as it is a divisor.
        sync_thread::PostDelayedTask(
            FROM_HERE, [&] { round(); }, 1);
        return;
      }
      if (steps & 2)
        d_->on_file_id_timer();
      if (steps & 4) {
        // Scheduling returns at once while a record is in the upload error state, and the retry
        // step acts only then, so both are needed to get past a failed upload.
        d_->on_schedule_timer();
        d_->on_retry_timer();
        d_->on_commit_timer();
      }
      // Counting the records in `states` is one walk; looking every path up
      // is a hash of each path, so it waits until the count could be right.
      bool done = d_->count_in_state(states) >= queued_.size();
      for (const server_path& p : queued_) {
        if (!done)
          break;
        const upload_file_record* r = d_->find(p);
        // A record that has left the queue counts as not done, so waiting for a state whose
        // records may be removed before a round sees them can run into the limit.
        if (!r || !(r->state & states)) {
          done = false;
          break;
        }
      }
      if (done) {
        finished.set_value(true);
        return;
      }
      // A millisecond between rounds: the results get the thread, and the
      // pump does not spin beside the frame thread.
      sync_thread::PostDelayedTask(
          FROM_HERE, [&] { round(); }, 1);
    };
    std::future<bool> result = finished.get_future();
    sync_thread::PostTask(FROM_HERE, [&] { round(); });
    // Running out of time only raises the flag. get() then waits for a round to answer, because a
    // posted round still refers to this function's locals. A round that finds the work done before
    // it sees the flag still gives true.
    if (result.wait_for(std::chrono::milliseconds(limit_ms)) !=
        std::future_status::ready)
      stop.store(true);
    return result.get();
  }

  // run_until_all_in runs the steps that walk the queue on every n-th round.
  uint32_t walk_every_ = 1;
  // Declared before d_, which holds a pointer to it, so it is destroyed later.
  comp_tree tree_;
  std::unique_ptr<upload_dispatcher> d_;
  std::unique_ptr<io_up_sec_task_mgr> instant_;
  std::unique_ptr<commit_django_task_mgr> commits_;
  std::unique_ptr<get_djangoid_task_mgr> file_ids_;
  std::unique_ptr<frame_router> router_;
  std::unique_ptr<routed_links> links_;
  // The paths run_until_all_in waits for, to be filled by the test. Left empty, the wait succeeds
  // on the first round, since any count is at least 0.
  std::vector<server_path> queued_;
};

}  // namespace upload_cloud

}  // namespace engine
