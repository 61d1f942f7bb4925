// The upload task manager with the storage service's senders on the real
// frame against the test cloud: a large file in chunks (also after a
// connection dropped in the middle of a chunk) and small files in a batch,
// each read back byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/storage/django_token_manager.h"
#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_test_util.h"
#include "engine/upload/io_up_task_mgr.h"
#include "engine/worker_threads.h"
#include "platform/config/service_ini.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using json = nlohmann::json;

constexpr size_t kBlock = 4 * 1024 * 1024;

std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// A block's id: SHA-1 over the MD5 of each 4 KiB piece.
std::string block_id(const std::string& data) {
  std::string md5s;
  for (size_t at = 0; at < data.size(); at += 4096)
    md5s += digest(EVP_md5(), data.substr(at, 4096));
  return digest(EVP_sha1(), md5s);
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out)
    c = static_cast<char>(gen());
  return out;
}

// The results, kept as lines; posted from the frame thread, read by the test.
class result_log : public upload_task_results {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool has(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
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

class UploadCloudTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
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
      tokens_->set_retry_scheduler([](uint32_t) {});
      tokens_->request_token();
    });
    ASSERT_TRUE(test_kit::eventually([&] {
      std::string t;
      on_frame([&] { tokens_->get_token(t); });
      return !t.empty();
    }));
    on_frame([&] {
      mgr_ = std::make_unique<io_up_task_mgr>();
      mgr_->set_links(
          &results_, [](std::function<void()> work) { work(); },
          [this](const std::string& host, uint16_t port) {
            return make_storage_chunk_sender(mgr_.get(), tokens_.get(), host,
                                             port);
          },
          [this](const std::string& host, uint16_t port) {
            return make_storage_batch_sender(mgr_.get(), tokens_.get(), host,
                                             port);
          });
      mgr_->OnIoMessage(io_up_task_mgr::kStart, 1);
    });
  }
  void TearDown() override {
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
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return read_json(r.body);
  }
  // Runs `start` on the frame thread and waits for the recorder's next
  // report.
  std::string run(const std::function<void()>& start) {
    size_t before = 0;
    on_frame([&] {
      before = rec_.calls.size();
      start();
    });
    std::string line;
    EXPECT_TRUE(test_kit::eventually([&] {
      on_frame([&] {
        if (rec_.calls.size() > before)
          line = rec_.calls[before];
      });
      return !line.empty();
    }));
    return line;
  }
  template <class T>
  T* make() {
    auto h = std::make_unique<T>(&rec_, tokens_.get(), "127.0.0.1",
                                 cloud_.http_port());
    T* raw = h.get();
    handlers_.push_back(std::move(h));
    return raw;
  }
  // A task for `data` written to `name`, split into 4 MiB blocks.
  std::unique_ptr<uploading_file_state> task_for(const std::string& name,
                                                 const std::string& data) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    upload_file_record r;
    r.path = server_path(u"/" + std::u16string(name.begin(), name.end()));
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
      r.blocks_to_read.push_back(b);
      ids += b.get_hash();
    }
    r.gcid = r.blocks.size() == 1 ? ids : digest(EVP_sha1(), ids);
    auto t = std::make_unique<uploading_file_state>(r);
    t->set_local_path(p.string());
    return t;
  }
  size_t count(const std::string& line) {
    const std::vector<std::string> all = results_.lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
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

TEST_F(UploadCloudTest, LargeFileInChunksResumesAfterADroppedConnection) {
  const std::string data = random_bytes(9 * 1024 * 1024 + 77, 11);
  auto t = task_for("big.bin", data);

  auto* id_handler = make<django_get_metadata_handler>();
  file_id_request req;
  req.server_path = u"/big.bin";
  req.size = data.size();
  req.blocks = 3;
  req.ext = "bin";
  const std::string line = run([&] { id_handler->send(req); });
  const std::string prefix = "id /big.bin ";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  t->storage_file_id = line.substr(prefix.size());

  // The second chunk's connection drops part-way through its body.
  control("POST", "/ctl/rules",
          R"({"match":{"method":"POST","path":"/rest/1.0/file/chunk"},
              "action":"close","when":"before_headers","after":1})");
  on_frame([&] {
    mgr_->OnIoMessage(io_up_task_mgr::kAddTask,
                      reinterpret_cast<uintptr_t>(t.get()));
  });
  ASSERT_TRUE(test_kit::eventually([&] { return count("upload_error") == 1; }));
  on_frame([&] {
    EXPECT_TRUE(mgr_->tasks().empty());
    EXPECT_EQ(t->failure_count, 1u);
    // The dispatcher's retry hands the same task in again.
    mgr_->OnIoMessage(io_up_task_mgr::kAddTask,
                      reinterpret_cast<uintptr_t>(t.get()));
  });
  ASSERT_TRUE(test_kit::eventually([&] { return count("blocks_sent") == 1; }));
  on_frame([&] {
    // Bytes done count what went on the wire (the chunk requests' framing
    // too), but the dropped chunk's bytes only once.
    EXPECT_GE(t->progress().bytes_done, data.size());
    EXPECT_LT(t->progress().bytes_done, data.size() + 3 * 4096)
        << "what the dropped request sent was taken back";
  });

  auto* commit = make<django_post_up_transaction_handler>();
  EXPECT_EQ(run([&] { commit->send(t->storage_file_id); }),
            "commit " + t->storage_file_id);
  EXPECT_TRUE(content(t->storage_file_id) == data) << "byte for byte";
}

TEST_F(UploadCloudTest, SmallFilesInOneBatch) {
  const std::string data[3] = {random_bytes(1000, 1), random_bytes(20, 2),
                               random_bytes(128 * 1024, 3)};
  std::vector<std::unique_ptr<uploading_file_state>> tasks;
  auto* list = new std::vector<uploading_file_state*>;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(task_for("small" + std::to_string(i) + ".txt", data[i]));
    list->push_back(tasks.back().get());
  }
  on_frame([&] {
    mgr_->OnIoMessage(io_up_task_mgr::kAddBatch,
                      reinterpret_cast<uintptr_t>(list));
  });
  ASSERT_TRUE(
      test_kit::eventually([&] { return count("batch_finished") == 1; }));
  EXPECT_EQ(count("batch_stored"), 3u);
  EXPECT_EQ(count("finished"), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tasks[i]->storage_file_id.size(), 32u) << i;
    EXPECT_TRUE(content(tasks[i]->storage_file_id) == data[i]) << i;
    const json o =
        control("GET", "/ctl/storage/object?id=" + tasks[i]->storage_file_id);
    EXPECT_EQ(o["name"], "small" + std::to_string(i) + ".txt");
  }
}

}  // namespace
}  // namespace engine
