// The storage requests on the real frame against the test cloud, over TLS:
// a token from the token manager, a 9 MiB file uploaded in chunks, committed
// and read back byte for byte, the same content found again by its hashes
// (chunk heads and instant upload), its block list, a batch of small files,
// and the requests as the server captured them; the instant-upload asks one
// after another on one kept connection.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/utils/base64.h"
#include "engine/core/worker_threads.h"
#include "engine/storage/blocklist_pool_manager.h"
#include "engine/storage/django_token_manager.h"
#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_task_managers.h"
#include "engine/storage/storage_test_util.h"
#include "engine/storage/upload_data_handlers.h"
#include "platform/config/service_ini.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"

namespace engine {

namespace {

using json = nlohmann::json;
using storage_test::recorder;

// The chunk size of the upload test: a 9 MiB file makes blocks of 4, 4 and 1 MiB.
constexpr size_t kBlock = 4 * 1024 * 1024;

// Returns the raw digest bytes, 16 for MD5 and 20 for SHA-1, not hex. Checks against text from the
// service go through storage_hex first.
std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// A block's id: SHA-1 over the MD5 of each 4 KiB piece.
std::string block_id(const std::string& data) {
  std::string md5s;
  // The last piece may be shorter: 1000 bytes make one piece, and the SHA-1 then runs over a
  // single 16-byte MD5.
  for (size_t at = 0; at < data.size(); at += 4096)
    md5s += digest(EVP_md5(), data.substr(at, 4096));
  return digest(EVP_sha1(), md5s);
}

using test_kit::random_bytes;

// Gives each test a running cloud, the engine threads and a token already fetched. Objects that
// belong to the frame thread are made, used and destroyed through on_frame, while the test's own
// thread waits for the recorder's reports.
class StorageCloudTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    // ZEMBRA_BIN_DIR must be set, since a std::string cannot be built from a null pointer.
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    // The settings name the cloud's CA file and TLS port before any request is made. The handlers
    // are given http_port, yet the token test expects the request on the https listener.
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    ASSERT_TRUE(start_engine_threads());
    on_frame([&] {
      tokens_ = std::make_unique<django_token_manager>();
      tokens_->set_target("127.0.0.1", cloud_.http_port());
      // A failed token request is not repeated. The default scheduler would leave a delayed task
      // on the sync thread that names this manager, which TearDown destroys, and a repeat would
      // upset the token test's count of one request.
      tokens_->set_retry_scheduler([](uint32_t) {});
      tokens_->request_token();
    });
    // The token arrives on the frame thread, so it is polled there. token_ keeps a copy that the
    // tests can put into their expected targets without going back to the frame.
    ASSERT_TRUE(test_kit::eventually([&] {
      std::string t;
      on_frame([&] { tokens_->get_token(t); });
      token_ = t;
      return !t.empty();
    }));
  }
  // The task managers read their upload host from the settings at start.
  void point_managers_at_cloud() {
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "django", "django_up_host", "127.0.0.1");
    setting_view::set_int64(s, "django", "django_port", cloud_.http_port());
  }
  void TearDown() override {
    // The handlers hold a plain pointer to the token manager, so they go first, and both go while
    // the frame can still run the call.
    on_frame([&] {
      handlers_.clear();
      tokens_.reset();
    });
    stop_engine_threads();
    platform::set_service_ini_path(std::string());
    hosted_frame::TearDown();
  }

  json control(const std::string& method, const std::string& target) {
    cloud_testing::http_reply r = cloud_.control(method, target, {});
    // A wrong status marks the test as failed but does not stop it; the body is parsed either way.
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return read_json(r.body);
  }
  // Runs `start` on the frame thread and waits for the recorder's next
  // report; returns it.
  std::string run(const std::function<void()>& start) {
    return storage_test::next_call(
        rec_, [this](const std::function<void()>& fn) { on_frame(fn); }, start);
  }
  // The requests the cloud logged for `path`: targets and bodies.
  std::vector<json> logged(const std::string& path) {
    std::vector<json> out;
    const json log = control("GET", "/ctl/log");
    for (const json& e : log["entries"]) {
      const std::string target = e["target"];
      // Compares the whole path without its query: "/rest/1.0/file/chunk?token=x" counts for
      // "/rest/1.0/file/chunk", a longer path does not. With no "?" the entire target is compared.
      if (target.substr(0, target.find('?')) == path)
        out.push_back(e);
    }
    return out;
  }
  // The pointer stays valid until TearDown because handlers_ owns the object, so a test can reuse
  // one handler for several sends and need not delete it.
  template <class T>
  T* make() {
    auto h = std::make_unique<T>(&rec_, tokens_.get(), "127.0.0.1",
                                 cloud_.http_port());
    T* raw = h.get();
    handlers_.push_back(std::move(h));
    return raw;
  }

  cloud_testing::test_cloud cloud_;
  recorder rec_;
  std::unique_ptr<django_token_manager> tokens_;
  std::string token_;
  std::vector<std::unique_ptr<storage_handler>> handlers_;
};

std::string header(const json& entry, const std::string& name) {
  for (const json& h : entry["headers"]) {
    if (h[0] == name)
      return h[1];
  }
  return "<none>";
}

TEST_F(StorageCloudTest, TokenRequestAsTheServerTookIt) {
  const std::vector<json> got = logged("/rest/1.1/token");
  // SetUp made the only token request, so exactly one must be logged.
  ASSERT_EQ(got.size(), 1u);
  const std::string target = got[0]["target"];
  const std::string key = platform::service_ini_value("app_keys", "kind2", "");
  const std::string prefix = "/rest/1.1/token?appKey=" + key + "&timestamp=";
  ASSERT_EQ(target.substr(0, prefix.size()), prefix);
  const size_t sig = target.find("&signature=");
  ASSERT_NE(sig, std::string::npos);
  // "&signature=" is 11 characters long, so 32 more must reach the end of the target. The check is
  // on the length and on nothing following, not on the digits themselves.
  EXPECT_EQ(sig + 11 + 32, target.size()) << "32 hex digits end the query";
  EXPECT_EQ(header(got[0], "Cache-Control"), "no-cache");
  EXPECT_EQ(header(got[0], "Accept-Encoding"), "<none>");
  EXPECT_EQ(got[0]["listener"], "https");
}

TEST_F(StorageCloudTest, ChunkedUploadCommitsAndReadsBack) {
  const std::string data = random_bytes(9 * 1024 * 1024, 7);
  std::vector<std::string> ids;
  for (size_t at = 0; at < data.size(); at += kBlock)
    ids.push_back(block_id(data.substr(at, kBlock)));
  std::string all_ids;
  for (const std::string& b : ids)
    all_ids += b;
  // The content's id is the SHA-1 over the raw block ids in file order, here 3 times 20 bytes. Hex
  // ids or another order would give a different gcid.
  const std::string gcid = digest(EVP_sha1(), all_ids);
  const std::string md5 = digest(EVP_md5(), data);

  // Runs one whole upload: file id, three chunks, commit, read back. chunk_posts is the total in
  // the log since the test began, not the number this run adds. A fatal assertion in here leaves
  // the lambda only, not the test.
  auto upload = [&](size_t chunk_posts) {
    auto* id_handler = make<django_get_metadata_handler>();
    file_id_request req;
    req.server_path = u"/big file.bin";
    req.size = data.size();
    req.blocks = 3;
    // The space is there on purpose: the target checked further down must carry it as "b%20n".
    req.ext = "b n";
    const std::string line = run([&] { id_handler->send(req); });
    const std::string prefix = "id /big file.bin ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    upload_file_record file;
    // The recorder's line is "id", the path and the new file id, so what follows the prefix is the
    // id that the chunks and the commit need.
    file.storage_file_id = line.substr(prefix.size());
    file.gcid = gcid;
    file.md5 = md5;
    auto* chunk = make<django_post_chunk_handler>();
    for (int i = 0; i < 3; ++i) {
      block_item b;
      b.set_index(i);
      // For the third block the offset is 8388608 and substr stops at the end of the data, which
      // leaves 1048576 bytes.
      const std::string piece = data.substr(i * kBlock, kBlock);
      b.set_hash(ids[i]);
      b.set_md5(digest(EVP_md5(), piece));
      b.set_data(piece.data(), piece.size());
      EXPECT_EQ(run([&] { chunk->send_head(b, &file); }),
                "msg 0 " + std::to_string(i));
      on_frame([&] {
        // This holds in the second run too, where no chunk is posted: a block the service already
        // has still counts as sent in full.
        EXPECT_EQ(chunk->bytes_sent() >= piece.size(), true);
        chunk->stop();
      });
    }
    EXPECT_EQ(logged("/rest/1.0/file/chunk").size(), chunk_posts)
        << "a held block is not sent again";
    auto* commit = make<django_post_up_transaction_handler>();
    EXPECT_EQ(run([&] { commit->send(file.storage_file_id); }),
              "commit " + file.storage_file_id);
    on_frame([&] {
      EXPECT_EQ(rec_.meta.gcid, storage_hex(gcid));
      EXPECT_EQ(rec_.meta.md5, storage_hex(md5));
      EXPECT_EQ(rec_.meta.size, static_cast<int64_t>(data.size()));
      EXPECT_EQ(rec_.meta.chunkNumber, 3);
    });
    cloud_testing::http_reply back = cloud_.control(
        "GET", "/ctl/storage/content?id=" + file.storage_file_id, {});
    ASSERT_EQ(back.status, 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 9 MiB strings on a mismatch.
    EXPECT_TRUE(back.body == data) << "read back byte for byte";
  };
  // Three posts for three blocks; the total must still be 3 after the second run, which shows that
  // it posted none.
  upload(3);
  // The same content again: every chunk head finds its block held.
  upload(3);
  const std::vector<json> ids_asked = logged("/rest/1.0/file/transaction");
  ASSERT_GE(ids_asked.size(), 1u);
  // 9437184 is 9 times 1048576, the size given in the first file-id request.
  EXPECT_EQ(ids_asked[0]["target"],
            "/rest/1.0/file/transaction?token=" + token_ +
                "&size=9437184&number=3&ext=b%20n");

  // Instant upload finds the committed content by its hashes.
  upload_in_sec held, other;
  // The second entry shares the MD5 but has another gcid of the same 20-byte length, so a match on
  // MD5 alone would wrongly report it as stored. The results are checked in the order of the
  // entries sent.
  held.gcid = gcid;
  held.md5 = md5;
  other.gcid = std::string(20, '\x01');
  other.md5 = md5;
  auto* instant = make<DjangoInstantUploadHandler>();
  EXPECT_EQ(run([&] { instant->send({held, other}); }), "instant 2");
  on_frame([&] {
    ASSERT_EQ(rec_.instant.size(), 2u);
    EXPECT_EQ(rec_.instant[0].stored, 1);
    EXPECT_EQ(rec_.instant[0].storage_file_id.size(), 32u);
    EXPECT_EQ(rec_.instant[1].stored, 0);
  });

  // Its block list.
  blocklist_pool_manager pool;
  // A pool of the test's own, not the shared instance, with no sweep started. The receiver has to
  // be set before acquire, because a searcher takes it when it is made.
  pool.set_events(&rec_);
  EXPECT_EQ(run([&] {
              cmd_block_list_searcher* s = pool.acquire(
                  "127.0.0.1", cloud_.http_port(), storage_hex(gcid));
              // acquire cannot give null here, as the pool is still empty. The expected line below
              // ends in kind 0, code 0 and 3 hashes.
              s->send_query("?token=" + token_ + "&gcid=" + storage_hex(gcid));
            }),
            "blocks " + storage_hex(gcid) + " 0 0 3");
  on_frame([&] {
    // The listed hashes are raw bytes in file order, so they compare directly with the ids
    // computed locally.
    EXPECT_EQ(rec_.hashes, ids);
    // Done on the frame thread, before the pool's destructor runs on the test's thread, so that
    // the searcher is closed and deleted where it worked.
    pool.clear();
  });
}

// One block is announced and none is sent, so the commit has to fail, and the service's code 518
// must reach the owner together with the file id.
TEST_F(StorageCloudTest, CommitWithABlockMissingIsRefused) {
  auto* id_handler = make<django_get_metadata_handler>();
  file_id_request req;
  req.server_path = u"/p";
  req.size = 5;
  req.blocks = 1;
  const std::string line = run([&] { id_handler->send(req); });
  ASSERT_EQ(line.substr(0, 5), "id /p");
  auto* commit = make<django_post_up_transaction_handler>();
  // The line reads "id /p " and then the id: five characters, a space, and the id from position 6.
  const std::string id = line.substr(6);
  EXPECT_EQ(run([&] { commit->send(id); }), "commit_failed " + id + " 518");
}

TEST_F(StorageCloudTest, BatchOfSmallFiles) {
  const char* names[3] = {"one.txt", "empty.txt", "three d.txt"};
  // 1000, 0 and 131072 bytes. The empty file sits in the middle so that skipping it would show up
  // as a shift in the numbering of the third.
  const std::string data[3] = {random_bytes(1000, 1), "",
                               random_bytes(128 * 1024, 3)};
  upload_file_record files[3];
  std::vector<block_item> blocks(3);
  for (int i = 0; i < 3; ++i) {
    // The empty file keeps an empty gcid, while its MD5 is still computed, over no data.
    files[i].gcid = data[i].empty() ? std::string() : block_id(data[i]);
    files[i].md5 = digest(EVP_md5(), data[i]);
    blocks[i].set_file_name(names[i]);
    blocks[i].set_data(data[i].data(), data[i].size());
  }
  auto* batch = make<django_multipart_upload_handler>();
  EXPECT_EQ(run([&] {
              // Files and blocks match by position, and the new ids are written back into files,
              // which must therefore live until the report has come.
              batch->send({&files[0], &files[1], &files[2]}, blocks);
            }),
            "msg 4 0");
  on_frame([&] { batch->stop(); });
  for (int i : {0, 2}) {
    ASSERT_EQ(files[i].storage_file_id.size(), 32u) << i;
    cloud_testing::http_reply back = cloud_.control(
        "GET", "/ctl/storage/content?id=" + files[i].storage_file_id, {});
    EXPECT_TRUE(back.body == data[i]) << i;
    const json o =
        control("GET", "/ctl/storage/object?id=" + files[i].storage_file_id);
    EXPECT_EQ(o["name"], names[i]);
  }
  EXPECT_EQ(files[1].storage_file_id, "");
  const std::vector<json> sent = logged("/rest/2.2/file");
  ASSERT_EQ(sent.size(), 1u);
  // The log carries bodies as base64, so the multipart text has to be decoded before it can be
  // searched.
  const std::string body =
      base64_decode(sent[0]["body_b64"].get<std::string>());
  EXPECT_NE(body.find("name=\"file0\";filename=\"one.txt\""),
            std::string::npos);
  // Part names keep the position in the batch, so the third file is file2 although only two parts
  // are sent. Its space travels as %20, while the stored object's name, checked above, has the
  // plain space.
  EXPECT_NE(body.find("name=\"file2\";filename=\"three%20d.txt\""),
            std::string::npos);
  EXPECT_EQ(body.find("name=\"file1\""), std::string::npos);
}

// The service's refusals of a block or a batch (the cloud full, a block to
// hash again, a block to send again) reach the owner with their codes, for
// the upload task manager to act on.
TEST_F(StorageCloudTest, RefusalCodesOfTheServiceReachTheOwner) {
  const std::string data = random_bytes(3000, 9);
  for (int code : {10803, 10901, 10912}) {
    SCOPED_TRACE(code);
    // Rules of the previous code would otherwise still be there to answer in this round.
    ASSERT_TRUE(cloud_.clear_rules());
    // The refusal comes with HTTP status 200, so the handlers have to find the code in the JSON
    // body rather than in the status.
    const std::string refusal =
        R"({"code":)" + std::to_string(code) + R"(,"msg":"no","data":{}})";
    for (const char* path : {"/rest/1.0/file/chunk", "/rest/2.2/file"}) {
      const json rule = {{"match", {{"method", "POST"}, {"path", path}}},
                         {"action", "status"},
                         {"http", 200},
                         {"body", refusal},
                         {"times", 0}};
      ASSERT_NE(cloud_.add_rule(rule.dump()), 0) << cloud_.last_error();
    }
    upload_file_record file;
    // An invented id of the usual 32 characters; the rules answer in place of the service, so no
    // such file has to exist.
    file.storage_file_id = std::string(32, 'a');
    file.gcid = block_id(data);
    file.md5 = digest(EVP_md5(), data);
    block_item b;
    b.set_index(0);
    b.set_hash(file.gcid);
    b.set_md5(file.md5);
    b.set_data(data.data(), data.size());
    b.set_file_name("r.bin");
    auto* chunk = make<django_post_chunk_handler>();
    // A refused chunk reports "msg 1" and a refused batch "msg 5", each with the code, where
    // success gave "msg 0" and "msg 4".
    EXPECT_EQ(run([&] { chunk->send_head(b, &file); }),
              "msg 1 " + std::to_string(code));
    on_frame([&] { chunk->stop(); });
    auto* batch = make<django_multipart_upload_handler>();
    std::vector<block_item> blocks{b};
    EXPECT_EQ(run([&] { batch->send({&file}, blocks); }),
              "msg 5 " + std::to_string(code));
    on_frame([&] { batch->stop(); });
  }
}

// Instant-upload asks one after another share one kept connection: were a
// new one opened each time, the pool would hold one more after each. One
// the server closed while it was kept is replaced without the ask failing;
// one whose answer said "Connection: close" is not kept. Stopping the
// manager closes what it keeps.
TEST_F(StorageCloudTest, InstantUploadAsksShareAKeptConnection) {
  // Has to come before mgr.start(), which reads the upload host.
  point_managers_at_cloud();
  io_up_sec_task_mgr mgr;
  // The handler and the connections are the frame's, even when a check
  // below ends the test early.
  struct stop_on_frame {
    // Declared after the manager, so it is destroyed first and stops a manager that is still
    // alive. On the normal path stop has then already run once, so it must bear a second call.
    std::function<void()> stop;
    ~stop_on_frame() { stop(); }
  } stopper{[&] { on_frame([&] { mgr.stop(); }); }};
  on_frame([&] {
    mgr.set_links(&rec_, tokens_.get());
    mgr.start();
  });
  // Content the cloud does not hold: the answer names no match.
  const std::string data = random_bytes(4096, 21);
  upload_in_sec held;
  held.gcid = block_id(data);
  held.md5 = digest(EVP_md5(), data);
  struct step {
    const char* name;
    const char* rule;  // null: none
    // Idle connections expected once the step's answer is in: 1 when it was kept, 0 when the
    // answer closed it.
    size_t kept_after;
  };
  const step steps[] = {
      {"first ask", nullptr, 1},
      {"second ask on the kept connection", nullptr, 1},
      {"third ask on the kept connection", nullptr, 1},
      {"kept connection closed before the answer",
       R"({"match":{"path":"/rest/1.2/file/head"},"action":"close",)"
       R"("when":"before_headers"})",
       1},
      {"answer that closes its connection",
       R"({"match":{"path":"/rest/1.2/file/head"},"action":"delay","ms":1})",
       0},
      {"a new connection is kept again", nullptr, 1},
  };
  // Each ask adds one line to the recorder, so waiting for done lines ties each check to its own
  // ask.
  size_t done = 0;
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    if (st.rule) {
      ASSERT_GT(cloud_.add_rule(st.rule), 0) << cloud_.last_error();
    }
    on_frame([&] {
      mgr.handle_message(std::make_unique<std::vector<upload_in_sec>>(
          std::vector<upload_in_sec>{held}));
    });
    ++done;
    ASSERT_TRUE(
        test_kit::eventually([&] { return rec_.sync_lines().size() >= done; }));
    // One entry was asked about, hence 1, in the steps with a rule as well: neither the cut nor
    // the closed connection may show in the result.
    EXPECT_EQ(rec_.sync_lines().back(), "done_instant 1");
    size_t kept = 0;
    on_frame([&] { kept = mgr.connections()->idle_count(); });
    EXPECT_EQ(kept, st.kept_after);
  }
  const json rules = control("GET", "/ctl/rules");
  // Each rule must have hit exactly once. Otherwise a step could pass without its fault ever
  // having happened.
  for (const json& r : rules["rules"])
    EXPECT_EQ(r["applied"], 1) << r.dump();
  // Six asks make seven logged requests.
  EXPECT_EQ(logged("/rest/1.2/file/head").size(), done + 1)
      << "the ask cut short was sent once more";
  on_frame([&] {
    mgr.stop();
    EXPECT_EQ(mgr.connections()->idle_count(), 0u);
  });
}

// The file-id and commit managers keep their connection the same way: asks
// for a file's id and commits (refused here, the content never came)
// alternate, each manager on its one kept connection; stopping closes both.
TEST_F(StorageCloudTest, FileIdAndCommitAsksShareAKeptConnection) {
  point_managers_at_cloud();
  get_djangoid_task_mgr ids;
  commit_django_task_mgr commits;
  struct stop_on_frame {
    std::function<void()> stop;
    ~stop_on_frame() { stop(); }
  } stopper{[&] {
    // Both managers are stopped in one frame call, also when an assertion ends the test early.
    on_frame([&] {
      ids.stop();
      commits.stop();
    });
  }};
  on_frame([&] {
    ids.set_links(&rec_, tokens_.get());
    commits.set_links(&rec_, tokens_.get());
    ids.start();
    commits.start();
  });
  // Waits for the line with this running number, counted from 1. After a time-out it returns an
  // empty string, so the caller's comparison fails instead of the index running past the end.
  auto next_line = [&](size_t count) {
    EXPECT_TRUE(test_kit::eventually(
        [&] { return rec_.sync_lines().size() >= count; }));
    const std::vector<std::string> lines = rec_.sync_lines();
    return lines.size() >= count ? lines[count - 1] : std::string();
  };
  size_t reports = 0;
  // Three rounds make six lines: the odd ones report file ids, the even ones refused commits. The
  // id taken from one line is what the next commit asks for.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/k" + std::to_string(i);
    on_frame([&] {
      auto req = std::make_unique<file_id_request>();
      req->server_path = platform::utf8_to_utf16(path);
      req->size = 5;
      req->blocks = 1;
      ids.handle_message(std::move(req));
    });
    const std::string prefix = "done_id " + path + " ";
    const std::string line = next_line(++reports);
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const std::string id = line.substr(prefix.size());
    on_frame(
        [&] { commits.handle_message(std::make_unique<std::string>(id)); });
    EXPECT_EQ(next_line(++reports), "done_commit_failed " + id + " 518");
    size_t kept_ids = 0;
    size_t kept_commits = 0;
    on_frame([&] {
      kept_ids = ids.connections()->idle_count();
      kept_commits = commits.connections()->idle_count();
    });
    // Checked in every round: a manager that opened a connection per ask would show 2 in the
    // second round and 3 in the third.
    EXPECT_EQ(kept_ids, 1u);
    EXPECT_EQ(kept_commits, 1u);
  }
  on_frame([&] {
    ids.stop();
    commits.stop();
    // Read in the same frame call as stop, so the connections must be gone by the time stop
    // returns.
    EXPECT_EQ(ids.connections()->idle_count(), 0u);
    EXPECT_EQ(commits.connections()->idle_count(), 0u);
  });
}

}  // namespace
}  // namespace engine
