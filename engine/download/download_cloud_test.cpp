// The download transfers on the real frame against the test cloud, over
// TLS: small files fetched one by one into the block cache byte for byte, a
// batch of small files in one request, a download cut mid-body that fails
// and then succeeds when it is started again, the connections kept
// between small files, and a file of several blocks written and digested
// beside the frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/utils/hex_convert.h"
#include "engine/core/worker_threads.h"
#include "engine/database/path_key.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/io_dl_task_mgr.h"
#include "engine/download/storage_download_task.h"
#include "engine/download/tiny_batch_reply.h"
#include "engine/download/tiny_file_download.h"
#include "engine/storage/django_token_manager.h"
#include "engine/test/neutral_io_dl_task_links.h"
#include "engine/web/thumbnail_handler.h"
#include "platform/alloc/blockheap.h"
#include "platform/config/service_ini.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

using test_kit::random_bytes;

// Takes two digits at a time, so "4a0f" gives the two bytes 0x4a and 0x0f. A leftover odd digit at
// the end is dropped, and a pair such as "zz" makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A file that cannot be opened reads as an empty string. The tests never upload empty data, so a
// missing file shows up as a failed comparison.
std::string read_cloud_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frame-side links of the manager: the real tasks, the test's token
// manager, the cloud as download host; what would go to the sync thread is
// recorded (frame thread only).
class cloud_links : public engine_test::neutral_io_dl_task_links {
 public:
  download_task* create_task() override {
    return new storage_download_task(mgr, this);
  }
  bool has_token() override {
    std::string t;
    return get_token(t);
  }
  bool get_token(std::string& t) override {
    // An empty token counts as none. has_token() asks through here too, so both give the same
    // answer.
    return tokens->get_token(t) && !t.empty();
  }
  std::string download_host() override { return host; }
  local_path block_cache_folder() override { return cache; }
  void post_refused(const std::string&, uint64_t) override { ++refused; }
  // Failed downloads are reported here as well as successful ones, so the length of the list says
  // how many ended, not how many worked.
  void post_file_done(const server_path& p) override {
    done.push_back(platform::utf16_to_utf8(p.str()));
  }
  // The data block passes to this method: its n bytes are copied into reply and the block is
  // freed. With null data, reply stays as it was but the answer is still counted, so a waiting
  // test goes on to compare instead of timing out.
  void post_batch_reply(batch_tiny_dl_item* b,
                        void* data,
                        uint32_t n) override {
    batch_state = b->state;
    if (data) {
      reply.assign(static_cast<char*>(data), n);
      platform::block_free(data);
    }
    ++replies;
  }

  io_dl_task_mgr* mgr = nullptr;
  django_token_manager* tokens = nullptr;
  std::string host;
  local_path cache;
  int refused = 0;
  std::vector<std::string> done;
  std::string reply;
  uint32_t batch_state = 0;
  int replies = 0;
};

// An uploaded file as the cloud named it, with the bytes sent. The gcid in hex is also the file
// name expected in the cache folder.
struct stored {
  std::string id;
  std::string gcid_hex;
  std::string data;
};

// Gives each test its own cloud, token manager and download manager. The last two live on the
// frame thread, so the tests reach them and the recorded links through on_frame, which has run its
// lambda by the time it returns.
class DownloadCloudTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    // The environment variable must be set, as a std::string cannot be built from the null that
    // getenv returns otherwise.
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    // The cloud's CA file and ports are asked for only once it has started, and the settings are
    // in place before the engine threads run.
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    ASSERT_TRUE(start_engine_threads());
    cache_ = dir_ / "cache" / "l";
    on_frame([&] {
      tokens_ = std::make_unique<django_token_manager>();
      tokens_->set_target("127.0.0.1", cloud_.http_port());
      // This scheduler does nothing, so a retry the token manager asks for through it never runs.
      tokens_->set_retry_scheduler([](uint32_t) {});
      tokens_->request_token();
      mgr_ = std::make_unique<io_dl_task_mgr>();
      // The links are filled in before the manager gets them, because get_token() uses the tokens
      // pointer without a check and create_task() hands mgr on.
      links_.mgr = mgr_.get();
      links_.tokens = tokens_.get();
      links_.host = "127.0.0.1:" + std::to_string(cloud_.http_port());
      links_.cache = local_path(platform::utf8_to_utf16(cache_.string()));
      mgr_->set_links(&links_);
      mgr_->start();
    });
    // The token arrives some time after it was requested. Without this wait the first downloads
    // could start with none.
    ASSERT_TRUE(test_kit::eventually([&] {
      bool ok = false;
      on_frame([&] { ok = links_.has_token(); });
      return ok;
    }));
  }
  void TearDown() override {
    // The manager is stopped and destroyed before the token manager, since its links point at
    // both. gtest calls TearDown even when an assertion ended SetUp early, hence the check for a
    // null mgr_.
    on_frame([&] {
      if (mgr_)
        mgr_->stop();
      mgr_.reset();
      tokens_.reset();
    });
    stop_engine_threads();
    platform::set_service_ini_path(std::string());
    hosted_frame::TearDown();
  }

  // Uploads the data under the name and reads back the id and gcid. A bad status is noted without
  // ending the test, and a field absent from the answer becomes an empty string.
  stored put(const std::string& name, const std::string& data) {
    cloud_testing::http_reply r =
        cloud_.control("POST", "/ctl/storage/put?name=" + name, data);
    EXPECT_EQ(r.status, 200) << r.body;
    const nlohmann::json j = read_json(r.body);
    return stored{j.value("id", ""), j.value("gcid", ""), data};
  }
  // Builds the record a download starts from: the path hash comes from the path, and the hex gcid
  // is turned back into raw bytes. The fixture owns the item, and the returned pointer stays good
  // while items_ grows, because the vector moves only the unique_ptrs.
  dl_file_item_ex* item(const std::string& path, const stored& s) {
    dl_file_item r;
    const server_path p(platform::utf8_to_utf16(path));
    r.path_hash = make_path_hash(p);
    r.content_hash = unhex(s.gcid_hex);
    r.size = s.data.size();
    r.storage_id = s.id;
    items_.push_back(std::make_unique<dl_file_item_ex>(r, 0, p));
    return items_.back().get();
  }
  // Waits until `n` files were reported done (frame thread read).
  bool wait_done(size_t n) {
    // The count runs over the whole test, so a second download has to wait for 2, not 1.
    return test_kit::eventually([&] {
      size_t got = 0;
      on_frame([&] { got = links_.done.size(); });
      return got >= n;
    });
  }

  cloud_testing::test_cloud cloud_;
  std::unique_ptr<django_token_manager> tokens_;
  std::unique_ptr<io_dl_task_mgr> mgr_;
  cloud_links links_;
  fs::path cache_;
  // Still alive when TearDown resets the manager, which was given plain pointers to these items.
  std::vector<std::unique_ptr<dl_file_item_ex>> items_;
};

TEST_F(DownloadCloudTest, SmallFilesLandInTheBlockCacheByteForByte) {
  constexpr int kFiles = 200;
  std::vector<stored> files;
  // Sizes run from 1 byte up to at most 20000 and wrap round: i = 1 gives 978, i = 20 gives 19541,
  // and i = 21 gives 518. The second argument differs per file, which gives each its own bytes.
  for (int i = 0; i < kFiles; ++i)
    files.push_back(put(std::string("f").append(std::to_string(i)),
                        random_bytes(1 + (i * 977) % 20000, i)));
  // All 200 items are handed over in one call on the frame thread, so they pile up in the manager.
  // Message 0 carries a single file.
  on_frame([&] {
    for (int i = 0; i < kFiles; ++i)
      mgr_->HandleSyncMessage(0, item("/d/f" + std::to_string(i), files[i]));
  });
  ASSERT_TRUE(wait_done(kFiles));
  on_frame([&] { EXPECT_EQ(mgr_->count(), 0u); });
  // The cloud's answers that were not plain successes, for a failure's
  // message.
  std::string unusual;
  // An entry with no status reads as 0 and is listed too.
  for (const auto& e : read_json(cloud_.control("GET", "/ctl/log?since=0").body)
                           .value("entries", nlohmann::json::array()))
    if (e.value("status", 0) != 200 || e.contains("fault"))
      unusual += e.dump() + "\n";
  for (int i = 0; i < kFiles; ++i) {
    // item() appends in call order, so items_[i] belongs to files[i]. State 11 with code 0 is the
    // result of a file that arrived; a failed one ends with 12.
    const dl_file_item_ex::result r = items_[i]->get_result();
    EXPECT_EQ(r.result_state, 11) << i << "\n" << unusual;
    EXPECT_EQ(r.result_code, 0) << i;
    EXPECT_EQ(platform::utf16_to_utf8(items_[i]->data_path().str()),
              (cache_ / files[i].gcid_hex).string());
    // Comparing inside EXPECT_TRUE keeps thousands of random bytes out of a failure's output; the
    // index is enough to find the file.
    EXPECT_TRUE(read_cloud_file(cache_ / files[i].gcid_hex) == files[i].data)
        << i;
  }
}

TEST_F(DownloadCloudTest, ABatchOfSmallFilesComesInOneReply) {
  // The manager gets only the address of this local, so the batch has to stay in place until the
  // reply has come.
  batch_tiny_dl_item batch;
  batch.state = batch_tiny_dl_item::STARTED;
  std::map<std::string, std::string> expected;
  // The sizes climb in steps of 331, from 1 byte to 16220 for i = 49, so the modulus is never
  // reached.
  for (int i = 0; i < 50; ++i) {
    const stored s = put(std::string("b").append(std::to_string(i)),
                         random_bytes(1 + (i * 331) % 16384, 100 + i));
    tiny_batch_file f;
    f.size = s.data.size();
    f.content_hash = unhex(s.gcid_hex);
    // Keyed by storage id, which the reply's records carry too, so the order of the records does
    // not matter.
    batch.files[s.id] = f;
    expected[s.id] = s.data;
  }
  // Message 6 carries a batch, where 0 carries a single file.
  on_frame([&] { mgr_->HandleSyncMessage(6, &batch); });
  ASSERT_TRUE(test_kit::eventually([&] {
    int n = 0;
    on_frame([&] { n = links_.replies; });
    return n == 1;
  }));
  std::map<std::string, std::string> got;
  on_frame([&] {
    // Each record is copied out with its explicit length, so zero bytes in the content do not cut
    // it short.
    read_tiny_batch_reply(
        reinterpret_cast<const uint8_t*>(links_.reply.data()),
        links_.reply.size(), [&](const tiny_batch_record& r) {
          got[std::string(r.file_id)] =
              std::string(reinterpret_cast<const char*>(r.content), r.length);
        });
  });
  // Comparing whole maps catches a missing file, an extra one and changed bytes alike.
  EXPECT_EQ(got, expected);
}

TEST_F(DownloadCloudTest, ADownloadCutMidBodyFailsAndIsWholeWhenRetried) {
  const stored s = put("cut", random_bytes(300000, 5));
  // The connection closes after 100000 of the 300000 bytes, so the download has begun to receive
  // the file when it breaks.
  ASSERT_GT(
      cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},"action":"close",)"
                      R"("when":"after_bytes:100000"})"),
      0)
      << cloud_.last_error();
  dl_file_item_ex* first = item("/d/cut", s);
  on_frame([&] { mgr_->HandleSyncMessage(0, first); });
  ASSERT_TRUE(wait_done(1));
  EXPECT_EQ(first->get_result().result_state, 12);
  EXPECT_EQ(first->get_result().result_code, tiny_file_download::kFailed);
  EXPECT_FALSE(fs::exists(cache_ / s.gcid_hex)) << "nothing half-written";

  // The queue starts it again; the rule is spent.
  dl_file_item_ex* again = item("/d/cut", s);
  on_frame([&] { mgr_->HandleSyncMessage(0, again); });
  ASSERT_TRUE(wait_done(2));
  EXPECT_EQ(again->get_result().result_state, 11)
      << again->get_result().result_code;
  EXPECT_TRUE(read_cloud_file(cache_ / s.gcid_hex) == s.data);
}

// Files fetched one after another share one kept connection. One the
// server closed while it was kept is replaced without the download failing;
// one whose answer said "Connection: close" is not kept.
TEST_F(DownloadCloudTest, SmallFilesOneAfterAnotherShareAKeptConnection) {
  struct step {
    const char* name;
    const char* rule;  // null: none
    size_t kept_after;
  };
  // The order matters, as each step starts from the connections the one before left. The fourth
  // needs the kept connection of the third to be closed under it, and the last starts with none.
  const step steps[] = {
      {"first file", nullptr, 1},
      {"second file on the kept connection", nullptr, 1},
      {"third file on the kept connection", nullptr, 1},
      {"kept connection closed before the answer",
       R"({"match":{"path":"/rest/1.0/file"},"action":"close",)"
       R"("when":"before_headers"})",
       1},
      {"answer that closes its connection",
       R"({"match":{"path":"/rest/1.0/file"},"action":"delay","ms":1})", 0},
      {"a new connection is kept again", nullptr, 1},
  };
  size_t done = 0;
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    // The counter gives each file its own name, path and bytes: k0 is made with 700, k5 with 705.
    const stored s = put("k" + std::to_string(done),
                         random_bytes(4096, 700 + static_cast<int>(done)));
    if (st.rule) {
      ASSERT_GT(cloud_.add_rule(st.rule), 0) << cloud_.last_error();
    }
    dl_file_item_ex* it = item("/k/" + std::to_string(done), s);
    on_frame([&] { mgr_->HandleSyncMessage(0, it); });
    // Waiting for each file before the next keeps only one download running, so its connection is
    // idle when the next one starts.
    ASSERT_TRUE(wait_done(++done));
    EXPECT_EQ(it->get_result().result_state, 11)
        << it->get_result().result_code;
    EXPECT_TRUE(read_cloud_file(cache_ / s.gcid_hex) == s.data);
    size_t kept = 0;
    on_frame([&] { kept = mgr_->connections()->idle_count(); });
    EXPECT_EQ(kept, st.kept_after);
  }
  const nlohmann::json rules =
      read_json(cloud_.control("GET", "/ctl/rules").body);
  // A count of exactly 1 shows that each fault really struck, and that the request sent in place
  // of the closed one was left alone.
  for (const auto& r : rules["rules"])
    EXPECT_EQ(r["applied"], 1) << r.dump();
  // Stopping must also drop the idle connections. TearDown stops the manager again, so stop() has
  // to bear a second call.
  on_frame([&] {
    mgr_->stop();
    EXPECT_EQ(mgr_->connections()->idle_count(), 0u);
  });
}

// A file of several blocks goes through the writer's threads while the
// frame reads on: it lands whole with a signature per block, and cut short
// it fails and leaves nothing in the cache folder.
TEST_F(DownloadCloudTest, AFileOfSeveralBlocksIsCheckedBeforeItIsKept) {
  // Takes the manager's place, so that tiny_file_download is driven directly and its result can be
  // read here.
  struct owner : tiny_download_owner {
    void on_tiny_download_done(int32_t r, int32_t c) override {
      result = {r, c};
    }
    void on_tiny_batch_done(void* d, uint32_t, int32_t, int32_t) override {
      platform::block_free(d);
    }
    // A first value of 0 means still running. Both expected ends, 11 and 12, differ from it, and
    // the wait below relies on that.
    std::pair<int32_t, int32_t> result{0, 0};
  };
  // That is 9437505 bytes, expected to give the three signature blocks looked for at the end.
  const stored s = put("big", random_bytes(9 * 1024 * 1024 + 321, 9));
  // Guards the test's own premise: the file has to reach the size set by kWriterFrom.
  ASSERT_GE(s.data.size(), tiny_file_download::kWriterFrom);
  const fs::path folder = dir_ / "cache" / "big";
  struct {
    const char* name;
    const char* rule;  // a fault rule, or null
    std::pair<int32_t, int32_t> result;
    std::vector<std::string> files;
  } cases[] = {
      {"whole", nullptr, {11, 0}, {s.gcid_hex, s.gcid_hex + ".sig"}},
      {"cut",
       R"({"match":{"path":"/rest/1.0/file"},"action":"close",)"
       R"("when":"after_bytes:5000000"})",
       {12, tiny_file_download::kFailed},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, or the files of the whole download would turn up in
    // the cut one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.rule) {
      ASSERT_GT(cloud_.add_rule(c.rule), 0) << cloud_.last_error();
    }
    // Declared before the download, which holds its address, so it is destroyed after it.
    owner o;
    std::unique_ptr<tiny_file_download> dl;
    on_frame([&] {
      std::string token;
      tokens_->get_token(token);
      // Taken once, because the address and the acl made for it must carry the same timestamp.
      const uint64_t ts = thumbnail_timestamp();
      dl = std::make_unique<tiny_file_download>("127.0.0.1", cloud_.http_port(),
                                                kDownloadCookie);
      dl->set_cache_folder(
          local_path(platform::utf8_to_utf16(folder.string())));
      dl->start("http://x/rest/1.0/file?token=" + token + "&fileIds=" + s.id +
                    "&timestamp=" + std::to_string(ts) +
                    "&acl=" + download_acl(s.id, ts),
                s.gcid_hex, s.data.size(), &o);
    });
    ASSERT_TRUE(test_kit::eventually([&] {
      bool ended = false;
      on_frame([&] { ended = o.result.first != 0; });
      return ended;
    }));
    // Destroyed on the frame thread, where it was made, before the test thread reads the result
    // and the folder.
    on_frame([&] { dl.reset(); });
    EXPECT_EQ(o.result, c.result);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order. Sorted, the gcid comes before the same name with
    // ".sig" added.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files);
    // The ".sig" entry is itself a folder, with one file per block named by its index from 0.
    if (c.result.first == 11) {
      EXPECT_TRUE(read_cloud_file(folder / s.gcid_hex) == s.data);
      for (const char* block : {"0", "1", "2"})
        EXPECT_TRUE(fs::is_regular_file(folder / (s.gcid_hex + ".sig") / block))
            << block;
    }
  }
}

}  // namespace
}  // namespace engine
