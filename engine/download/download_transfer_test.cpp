// The network side's transfers on the engine's manual frame with scripted
// sockets: the small-file download (request text, body checks, the block
// cache file, the stall check, batches), its task object, and the download
// task over a recording peer/server download service (addresses, where the
// data goes, events, LAN sources).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "common/crypto/block_signature.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/lan/lan_request_key.h"
#include "engine/database/path_key.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/io_dl_task_frame.h"
#include "engine/download/io_dl_task_mgr.h"
#include "engine/download/storage_download_task.h"
#include "engine/download/tiny_task.h"
#include "engine/test/neutral_io_dl_task_links.h"
#include "engine/web/web_test_util.h"
#include "platform/alloc/blockheap.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using web_test::http_reply;
using web_test::request_line;

// The name must follow a line break and be followed by ": ", so the search is case-sensitive and
// cannot hit the tail of a longer header name. If no line break follows the value, the count is
// far larger than the text and substr stops at its end.
std::string header_of(const std::string& text, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return "<none>";
  const size_t from = at + key.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

// Hex id of data that fits one block, where the content id is the block's own signature. Data of
// several blocks needs the SHA-1 over its block signatures, as the large-file test builds it.
std::string gcid_of(const std::string& data) {
  const std::string id =
      compute_block_signature(data.data(), data.size(), nullptr);
  return hex_encode_lower(id.data(), id.size());
}

// EVP_Digest writes the digest length to n, 20 for SHA-1, so the result has 40 hex digits although
// the buffer has room for the largest digest.
std::string sha1_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha1(), nullptr);
  return hex_encode_lower(reinterpret_cast<const char*>(out), n);
}

// A repeatable pattern that depends on the position: seed 3 gives 3, 10, 17 and so on, wrapping
// within a byte. The same seed with a smaller n gives a prefix of the longer string, which lets a
// test build the expected bytes apart from the sent ones.
std::string bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// A file that cannot be opened reads as an empty string, so callers that care about existence
// check it separately.
std::string download_transfer_read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps each report as a (result, code) pair in order of arrival, so a test can check both the
// outcome and that it came exactly once.
struct download_transfer_recording_owner : tiny_download_owner {
  void on_tiny_download_done(int32_t r, int32_t c) override {
    results.push_back({r, c});
  }
  void on_tiny_batch_done(void* d, uint32_t n, int32_t r, int32_t c) override {
    results.push_back({r, c});
    // A batch body passes to the owner, which has to free it with block_free. The copy goes by
    // length, so zero bytes inside the body survive. A report without a body leaves batch and
    // terminated as they were.
    if (d) {
      batch = std::string(static_cast<char*>(d), n);
      // Reads the byte just past the body, so the buffer must hold n + 1 bytes; the extra one is
      // expected to be zero. This has to happen before the block is freed.
      terminated = static_cast<char*>(d)[n] == 0;
      platform::block_free(d);
    }
  }
  std::vector<std::pair<int32_t, int32_t>> results;
  std::string batch;
  bool terminated = false;
};

// Runs a small-file download against the scripted server. A test queues the reply in
// net.w().inbound, calls start(), then drives the connection with settle(),
// settle_until_reported() or pump_until_silent() and reads the outcome from owner_.
class TransferTest : public web_test::web_fixture {
 protected:
  void SetUp() override {
    web_fixture::SetUp();
    // Without this setting the requests would go over TLS, while these tests read the request and
    // script the reply as plain text.
    env.settings().set_number("plexa", "allow_plain_http", 1);
    // The test's name in the path keeps the cache folders of different tests apart. The folder is
    // not made here, so a successful store also shows that the download makes it.
    cache_ = fs::path(std::getenv("HOME")) /
             ::testing::UnitTest::GetInstance()->current_test_info()->name() /
             "l";
  }
  // A download of `data` announced as `expected` bytes with content id
  // `gcid`.
  tiny_file_download& start(uint64_t expected, const std::string& gcid) {
    // The new download is built before the assignment destroys the previous one. Host and port
    // come from the constructor; the host in the URL given to start() has no effect on the
    // request.
    dl_ =
        std::make_unique<tiny_file_download>("down.test", 80, kDownloadCookie);
    // The cache folder has to be known before start(). An empty content id makes the transfer a
    // batch, which reports through on_tiny_batch_done instead of storing a file.
    dl_->set_cache_folder(local_path(platform::utf8_to_utf16(cache_.string())));
    EXPECT_TRUE(dl_->start("http://ignored/rest/1.0/file?token=T&fileIds=f1",
                           gcid, expected, &owner_));
    return *dl_;
  }

  // Delivers completions until the handler waits for bytes the server no
  // longer sends; that read stays pending.
  void pump_until_silent() {
    // Stops at a read with no bytes when the script has nothing left. Completing that read would
    // tell the handler that the connection ended, and a test of silence would then see a failure
    // of another kind.
    auto& q = frame_client::scripted::queue();
    while (!q.empty()) {
      // Holds its own reference, because pop_front() below drops the queue's while the operation
      // is still needed for the callback.
      platform::com_ptr<frame_client::scripted::operation> o = q.front();
      const auto& log = net.w().log;
      if (net.w().inbound.empty() && o->bytes == 0 && !log.empty() &&
          log.back().find(" read ") != std::string::npos)
        return;
      // Taken off the queue before the callback runs, since the callback may queue the next
      // operation. The loop then sees a queue without the finished one.
      q.pop_front();
      if (o->sink) {
        // A second reference keeps the sink alive through its own callback, even if the handler
        // lets go of the operation there.
        platform::com_ptr<IAsynIoOperationEvents> sink(o->sink);
        sink->OnComplete(o.get());
      }
    }
  }

  // The connection's completions, then the report on the frame's next turn.
  void settle() {
    // The order matters: the connection's work has to be finished before the clock moves, or the
    // report would not yet be waiting for the turn that delivers it.
    pump();
    env.frame().advance(1);
  }
  // The same while a writer's thread works beside the frame: the
  // connection's reads and the writer's words alternate until the outcome
  // is reported.
  void settle_until_reported() {
    // A failed ASSERT leaves just this helper, not the calling test, so the caller still has to
    // check the results itself.
    ASSERT_TRUE(test_kit::eventually([&] {
      pump();
      env.frame().advance(1);
      return !owner_.results.empty();
    }));
  }

  // Members are destroyed in reverse order, so dl_ goes before owner_. The download holds a plain
  // pointer to the owner, which must therefore outlive it.
  fs::path cache_;
  download_transfer_recording_owner owner_;
  std::unique_ptr<tiny_file_download> dl_;
};

// No reply is scripted, since just the request text matters here. The first start() keeps the
// download busy, so the second has to return false and leave the request unchanged.
TEST_F(TransferTest, TheRequestCarriesTheCookieAndAsksForNoCache) {
  start(10, std::string(40, 'a'));
  EXPECT_FALSE(dl_->start("http://h/x?y", "", 1, &owner_)) << "busy";
  pump();
  EXPECT_EQ(request_line(written()),
            "GET /rest/1.0/file?token=T&fileIds=f1 HTTP/1.1");
  EXPECT_EQ(header_of(written(), "Cookie"), kDownloadCookie);
  EXPECT_EQ(header_of(written(), "Cache-Control"), "no-cache");
  // Asking for an encoding could bring back a compressed body, whose length and content would no
  // longer match the announced size and content id.
  EXPECT_EQ(header_of(written(), "Accept-Encoding"), "<none>");
  EXPECT_NE(written().find("\r\nCookie: DJANGO_UID=uid;DJANGO_ACL=acl\r\n\r\n"),
            std::string::npos)
      << "the cookie line ends the header";
}

// Result 11 means stored and 12 means failed. Code 10015 stands for a body of the wrong length and
// 10020 for one of the right length whose content id differs.
TEST_F(TransferTest, SingleFilesAreCheckedBeforeTheyAreStored) {
  // One byte longer than the largest expected size in the table, so the row that sends 8194 bytes
  // has a byte to spare.
  const std::string data = bytes(8194, 3);
  struct {
    const char* name;
    uint64_t expected;
    size_t sent;
    bool right_id;
    int32_t result;
    int32_t code;
  } cases[] = {
      {"whole", 100, 100, true, 11, 0},
      {"8193 answered with 8194", 8193, 8194, true, 11, 0},
      {"short", 100, 99, true, 12, 10015},
      {"longer than expected", 100, 101, true, 12, 10015},
      {"other content", 100, 100, false, 12, 10020},
  };
  // Two rows run one byte over with different outcomes: 101 bytes for 100 are refused with 10015,
  // while 8194 for 8193 succeed and the stored file holds the first 8193.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.results.clear();
    // The rows share the cache folder, so a file left by one would spoil the existence check of
    // the next.
    fs::remove_all(cache_);
    // The id is always taken over the announced bytes, not the sent ones. In the "short" row it
    // belongs to 100 bytes while 99 are sent, so the length has to be what fails.
    const std::string kept = data.substr(0, c.expected);
    // The extra "x" gives a well-formed id that belongs to other data, which makes the content
    // check the one that refuses the body.
    const std::string gcid = c.right_id ? gcid_of(kept) : gcid_of(kept + "x");
    net.w().inbound.push_back(http_reply(200, data.substr(0, c.sent)));
    start(c.expected, gcid);
    settle();
    ASSERT_EQ(owner_.results.size(), 1u);
    EXPECT_EQ(owner_.results[0], std::make_pair(c.result, c.code));
    // The file appears under its bare content id on success and must be absent after a failure.
    EXPECT_EQ(fs::exists(cache_ / gcid), c.result == 11);
    if (c.result == 11) {
      EXPECT_EQ(download_transfer_read_file(cache_ / gcid), kept);
      // The signature folder names its entries by block index; files this small have one block, so
      // "0" is the entry to look for.
      EXPECT_TRUE(fs::is_regular_file(cache_ / (gcid + ".sig") / "0"));
    }
  }
}

// A file of several 4 MiB blocks goes to its cache file piece by piece, on
// the writer's thread: its content id is the SHA-1 of its block ids, each
// block's signature is kept, and only the checked file appears under its
// name. A body cut short, other content of the right length, a write that
// fails on the writer's thread, or a download dropped half-way leaves
// nothing behind.
TEST_F(TransferTest, LargeFilesStreamToTheirCacheFile) {
  // 0x400000 bytes are 4 MiB. Three full blocks and 3000 bytes make 12,585,912 bytes in four
  // blocks, so the last one is partial and its signature covers 3000 bytes.
  constexpr size_t kBlock = 0x400000;
  const std::string data = bytes(3 * kBlock + 3000, 5);
  // Guards the test's premise: below kWriterFrom the download would not use the writer's thread,
  // and the rows would pass or fail for other reasons.
  ASSERT_GE(data.size(), tiny_file_download::kWriterFrom);
  // The raw signatures are joined in block order and hashed once more. Hashing their hex text, or
  // the whole body, would give another id.
  std::string ids;
  for (size_t at = 0; at < data.size(); at += kBlock)
    ids += compute_block_signature(data.data() + at,
                                   std::min(kBlock, data.size() - at), nullptr);
  const std::string gcid = sha1_hex(ids);
  std::string other = data;
  // Flips one bit in the third block. The length stays right, so nothing but the content check can
  // tell the two bodies apart.
  other[2 * kBlock + 17] ^= 1;
  // Directory order is unspecified, hence the sort; the bare id sorts before the same id with
  // ".sig". The iterator throws if the folder is missing, which is why each row creates it first.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct {
    const char* name;
    const std::string* body;
    size_t sent;
    bool dropped;        // the download is destroyed after the first pump
    bool short_of_room;  // writes past 2 MiB fail (the process's file limit)
    // Empty for the dropped row: a destroyed download must not report to its owner.
    std::vector<std::pair<int32_t, int32_t>> results;
    std::vector<std::string> files;
  } cases[] = {
      {"whole",
       &data,
       data.size(),
       false,
       false,
       {{11, 0}},
       {gcid, gcid + ".sig"}},
      {"cut", &data, kBlock + 100, false, false, {{12, 10015}}, {}},
      {"other content", &other, data.size(), false, false, {{12, 10020}}, {}},
      {"dropped half-way", &data, data.size(), true, false, {}, {}},
      {"a write that fails",
       &data,
       data.size(),
       false,
       true,
       {{12, tiny_file_download::kDiskError}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.results.clear();
    fs::remove_all(cache_);
    fs::create_directories(cache_);
    // The header announces the full size in every row. In the "cut" row 4 MiB and 100 bytes
    // follow, so one whole block has arrived by the time the body ends early.
    net.w().inbound.push_back("HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(data.size()) + "\r\n\r\n");
    net.w().inbound.push_back(c.body->substr(0, c.sent));
    // The file size limit belongs to the whole process, so the old value is saved here and put
    // back before the checks.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    if (c.short_of_room) {
      // A write past the limit fails with EFBIG instead of raising SIGXFSZ.
      ::signal(SIGXFSZ, SIG_IGN);
      // Copies the old limits and lowers just the soft one. A process may raise its soft limit
      // again up to the hard one, but without privileges could not undo a lowered hard limit.
      rlimit small = before;
      // 2 MiB is well below the 12 MiB body, so the first writes succeed and the failure comes
      // with part of the file already on disk.
      small.rlim_cur = 2 << 20;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    start(data.size(), gcid);
    if (c.dropped) {
      // Lets the transfer run before the download is destroyed, so there is partial work to clean
      // up. The turn of the frame after it gives a wrongly surviving report the chance to show
      // itself.
      pump();
      dl_.reset();
      env.frame().advance(1);
    } else {
      // The writer's thread runs in real time, so a single settle() could look before the outcome
      // is there.
      settle_until_reported();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    // Comes after the limit and the signal are restored, so that what the checks themselves write
    // is not cut off.
    EXPECT_EQ(owner_.results, c.results);
    EXPECT_EQ(leftovers(), c.files);
    if (c.files.empty())
      continue;
    // Compares inside EXPECT_TRUE so that a mismatch prints the short message instead of two 12
    // MiB strings.
    EXPECT_TRUE(download_transfer_read_file(cache_ / gcid) == data)
        << "other bytes stored";
    for (const char* block : {"0", "1", "2", "3"})
      EXPECT_TRUE(fs::is_regular_file(cache_ / (gcid + ".sig") / block))
          << block;
    // The body was read piece by piece, never as one whole-body read.
    for (const std::string& line : net.w().log) {
      // The number after " read ", which is six characters long, is the size the handler asked
      // for. It has to stay within kPieceSize even though the whole body was available at once.
      if (line.find(" read ") != std::string::npos) {
        EXPECT_LE(std::stoul(line.substr(line.find(" read ") + 6)),
                  tiny_file_download::kPieceSize)
            << line;
      }
    }
  }
}

// The reply is whole and its id is right, so storing is the step that can fail, and the code has
// to be the disk error rather than 10015 or 10020.
TEST_F(TransferTest, ABlockCacheFileThatCannotBeMadeIsAFailure) {
  // The parent has to exist or the plain file below could not be written. That file then occupies
  // the cache folder's own path, so no folder can be made there.
  fs::create_directories(cache_.parent_path());
  std::ofstream(cache_) << "a file where the folder should be";
  const std::string data = bytes(50, 1);
  net.w().inbound.push_back(http_reply(200, data));
  start(50, gcid_of(data));
  settle();
  ASSERT_EQ(owner_.results.size(), 1u);
  EXPECT_EQ(owner_.results[0].first, 12);
  EXPECT_EQ(owner_.results[0].second, tiny_file_download::kDiskError);
}

TEST_F(TransferTest, ADownloadWithoutProgressForThreeMinutesFails) {
  // Part of the body, then silence: the first check sees progress, the
  // second none.
  net.w().inbound.push_back("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" +
                            bytes(100, 0));
  // The content id is a filler: with 100 of 5000 bytes received, the transfer fails before any
  // content check.
  start(5000, std::string(40, 'a'));
  pump_until_silent();
  env.frame().advance(tiny_file_download::kStallMs);
  EXPECT_TRUE(owner_.results.empty()) << "bytes came since the start";
  // Nothing has arrived since the first check, so the second fails the transfer. The extra
  // millisecond leaves a turn for the report, as in settle().
  env.frame().advance(tiny_file_download::kStallMs + 1);
  ASSERT_EQ(owner_.results.size(), 1u);
  EXPECT_EQ(owner_.results[0], std::make_pair(12, 10015));

  // Nothing at all within the first period.
  frame_client::scripted::queue().clear();
  // The first transfer's unanswered read was cleared from the queue above; left at the front, it
  // could stop the next pump_until_silent() before the second transfer got anywhere.
  owner_.results.clear();
  start(5000, std::string(40, 'a'));
  pump_until_silent();
  // One period is enough here, because no bytes came before the first check.
  env.frame().advance(tiny_file_download::kStallMs + 1);
  ASSERT_EQ(owner_.results.size(), 1u);
  EXPECT_EQ(owner_.results[0], std::make_pair(12, 10015));
}

TEST_F(TransferTest, ABatchHandsItsWholeBodyOver) {
  const std::string body = bytes(300, 9);
  net.w().inbound.push_back(http_reply(200, body));
  // The empty content id selects a batch: its 300 bytes go to the owner in memory, and there is no
  // id to check them against.
  start(300, "");
  settle();
  ASSERT_EQ(owner_.results.size(), 1u);
  EXPECT_EQ(owner_.results[0], std::make_pair(11, 0));
  EXPECT_EQ(owner_.batch, body);
  EXPECT_TRUE(owner_.terminated);

  owner_.results.clear();
  // 301 bytes against a limit of 300. The length is the one check that can refuse a batch here.
  net.w().inbound.push_back(http_reply(200, bytes(301, 9)));
  start(300, "");
  settle();
  ASSERT_EQ(owner_.results.size(), 1u);
  EXPECT_EQ(owner_.results[0], std::make_pair(12, 10015))
      << "a reply longer than the batch can be is refused";
}

TEST_F(TransferTest, TinyTaskProgressAndSpeed) {
  // The host and port come from the first address, as the checks on tiny show; "x" in the second
  // address is not where the task connects.
  IP2spTask* t = nullptr;
  ASSERT_TRUE(DownloadTaskFactory::GetInstance()->CreateTask(
      "http://down.test:8081/rest/1.0/file?", "http://x/y?fileIds=1", "", 1000,
      kDownloadCookie, &owner_, &t));
  auto* tiny = static_cast<CTinyTask*>(t);
  EXPECT_EQ(tiny->host(), "down.test");
  EXPECT_EQ(tiny->port(), 8081);
  uint8_t record[kP2spTaskInfoSize] = {};
  uint32_t speed = 1, second = 1;
  // Before Start() the calls return 1 instead of 0, so a caller must look at the return value
  // before using what the record holds.
  EXPECT_EQ(t->GetTaskInfo(record), 1) << "no transfer yet";
  EXPECT_EQ(t->GetSpeed(&speed, &second), 1);
  EXPECT_EQ(t->IsRunning(), 0);
  // The header and 999 bytes of the body so far: more than the expected
  // size counted in all, so the report is capped.
  net.w().inbound.push_back("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                            bytes(999, 0));
  // The scripted header is 41 bytes long, so 41 + 999 = 1040 bytes have been counted against an
  // expected size of 1000.
  ASSERT_EQ(t->Start(), 0);
  EXPECT_EQ(t->IsRunning(), 1);
  pump_until_silent();
  ASSERT_EQ(t->GetTaskInfo(record), 0);
  // Reads eight bytes as a little-endian number, starting from the highest: E8 03 followed by
  // zeros gives 0x3E8, which is 1000.
  auto u64 = [&](int at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
      v = (v << 8) | record[at + i];
    return v;
  };
  EXPECT_EQ(u64(44), 1000u) << "capped at the expected size";
  EXPECT_EQ(u64(52), 1000u);
  // After 10 ms the first call takes its measurement; the second finds no time passed and has to
  // answer 0 rather than divide by a zero interval.
  env.clock().advance(10);
  t->GetSpeed(&speed, &second);
  t->GetSpeed(&speed, &second);
  EXPECT_EQ(speed, 0u) << "twice in the same millisecond";
  t->Stop();
  EXPECT_EQ(t->IsRunning(), 0);
  // The reference handed out by CreateTask belongs to the test.
  t->Release();
}

// ---- the download task over a recording download service

struct recording_p2sp_task : IP2spTask {
  // The count is kept but nothing is deleted at zero, because the object is a member of the
  // recording service or a local of a test.
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  int32_t Start() override {
    ++starts;
    running = true;
    return 0;
  }
  int32_t Stop() override {
    running = false;
    return 0;
  }
  int32_t IsRunning() override { return running; }
  // Reports 5 received bytes for whatever address is asked, so a sum over sources shows how many
  // were counted.
  int32_t GetResourceInfo(const std::string&, uint8_t* r) override {
    r[kP2spResourceReceived] = 5;
    return 0;
  }
  int32_t SetProxy(int32_t, const uint8_t*) override { return 0; }
  int32_t SetOption(int32_t v) override {
    option = v;
    return 0;
  }
  int32_t GetSpeed(uint32_t* s, uint32_t* t) override {
    *s = 300;
    *t = 0;
    return 0;
  }
  int32_t GetErrorCode(int32_t* c) override {
    *c = error;
    return 0;
  }
  // Low byte first: 34 12 reads back as 0x1234, which is 4660 bytes received. Two nonzero bytes
  // reveal a reader that takes the wrong order or width.
  int32_t GetTaskInfo(uint8_t* r) override {
    r[kP2spTaskInfoReceived] = 0x34;
    r[kP2spTaskInfoReceived + 1] = 0x12;
    return 0;
  }
  int32_t AddResource(const std::string& a, int32_t) override {
    sources.push_back(a);
    return 0;
  }
  int32_t ClearPeerResources() override {
    sources.clear();
    return 0;
  }
  // Keeps the block ids as given, so a test can tell whether an answer reached the task at all.
  int32_t SetBlockHashes(const std::vector<std::string>& h) override {
    hashes = h;
    return 0;
  }
  std::vector<std::string> hashes;
  int refs = 1, starts = 0, option = 0;
  int32_t error = 0;
  bool running = false;
  std::vector<std::string> sources;
};

// Hands out the same task for every create or continue, so starts, hashes and sources add up over
// all downloads of one test. Tests clear them or check them before the next start.
struct recording_p2sp : IP2sp {
  int32_t Advise(IP2spEvents* s) override {
    calls.push_back("advise");
    sink = s;
    return 0;
  }
  int32_t Unadvise(IP2spEvents*) override {
    calls.push_back("unadvise");
    return 0;
  }
  int32_t CreateTask(const std::string& url,
                     const std::string&,
                     const std::u16string& cookie,
                     const std::u16string& folder,
                     const std::u16string& name,
                     const std::string& gcid,
                     uint64_t size,
                     IP2spTask** out) override {
    // "create" and "continue" in the call log tell a fresh download from a resumed one; the fields
    // below hold the values of the latest create.
    calls.push_back("create " + platform::utf16_to_utf8(folder) + " " +
                    platform::utf16_to_utf8(name));
    last_gcid = gcid;
    last_size = size;
    last_url = url;
    last_cookie = platform::utf16_to_utf8(cookie);
    *out = &task;
    return 0;
  }
  int32_t CreateTaskForFile(const std::string&,
                            const std::string&,
                            const std::u16string&,
                            const std::u16string&,
                            const std::u16string& name,
                            const std::string&,
                            uint64_t,
                            IP2spTask** out) override {
    calls.push_back("continue " + platform::utf16_to_utf8(name));
    *out = &task;
    return 0;
  }
  int32_t DeleteDownloadFiles(const std::u16string& p) override {
    calls.push_back("delete " + platform::utf16_to_utf8(p));
    return 0;
  }
  // 0 means the resume data match. resume_matches thus decides whether a start leads to
  // CreateTaskForFile or CreateTask.
  int32_t CheckResumeData(const std::u16string&,
                          const std::string&,
                          uint64_t) override {
    return resume_matches ? 0 : 1;
  }
  std::vector<std::string> calls;
  std::string last_url, last_cookie, last_gcid;
  uint64_t last_size = 0;
  bool resume_matches = false;
  IP2spEvents* sink = nullptr;
  recording_p2sp_task task;
};

// Gives the download task fixed answers and records what it asks for. Searches and block list
// requests are not answered by themselves: the test delivers through the stored callback when it
// wants to.
struct task_links : engine_test::neutral_io_dl_task_links {
  bool get_token(std::string& t) override {
    t = "TK";
    return true;
  }
  bool has_token() override { return true; }
  std::string download_host() override { return "down.test:8081"; }
  dl_account account() override { return dl_account{77, lan_key}; }
  local_path block_cache_folder() override { return local_path(u"/c/l"); }
  IP2sp* p2sp() override { return &service; }
  bool lan_active() override { return lan; }
  std::string lan_key = "key";
  void search_lan(const std::string& gcid,
                  int64_t nsid,
                  std::shared_ptr<lan_search_callback> cb,
                  uint32_t ms) override {
    searches.push_back(gcid + " " + std::to_string(nsid) + " " +
                       std::to_string(ms));
    // Keeps the latest callback; a test that needs an earlier one has to copy it before the next
    // search.
    callback = cb;
  }
  void post_file_done(const server_path& p) override {
    done.push_back(platform::utf16_to_utf8(p.str()));
  }
  void fetch_block_list(const std::string& gcid,
                        std::shared_ptr<block_list_callback> cb) override {
    block_lists.push_back(gcid);
    block_list = cb;
  }
  std::vector<std::string> block_lists;
  std::shared_ptr<block_list_callback> block_list;
  recording_p2sp service;
  bool lan = false;
  std::vector<std::string> searches;
  std::shared_ptr<lan_search_callback> callback;
  std::vector<std::string> done;
};

// Status 0 marks a peer that has the file. The tests use 1 and 2 for peers that must not become
// sources.
lan_search_record lan_answer(const char* address,
                             uint16_t port,
                             uint16_t status) {
  lan_search_record r;
  r.peer_address = address;
  r.peer_port = port;
  r.status = status;
  return r;
}

// The separator before the name and the "=" after it make the match exact: "user" does not match
// "userid=77". The value comes back still escaped, and a last value without a following "&" runs
// to the end.
std::string query_value(const std::string& url, const std::string& key) {
  const size_t at = url.find("&" + key + "=") != std::string::npos
                        ? url.find("&" + key + "=")
                        : url.find("?" + key + "=");
  if (at == std::string::npos)
    return "<none>";
  // The 2 skips the separator and the "=".
  const size_t from = at + key.size() + 2;
  return url.substr(from, url.find('&', from) - from);
}

// Adds a manager and recording links to the transfer fixture, for tests that start download tasks
// directly and look at what reached the service.
class DownloadTaskTest : public TransferTest {
 protected:
  // An empty target leaves the data in the block cache, and an empty file id makes the content id
  // ask for the file. The size is the main switch: it decides on the transfer, the block list and
  // the LAN search.
  dl_task_params params(uint64_t size,
                        const char16_t* target = u"",
                        const std::string& file_id = "FID") {
    dl_task_params p;
    p.server_url = "http://down.test:8081/rest/1.0/file?";
    p.item_text = "key";
    p.gcid = std::string(40, 'c');
    p.file_size = size;
    p.nsid = 9;
    p.relative_path = server_path(u"/d/f.bin");
    p.query = {{"DJANGO_ACL", "acl"},
               {"DJANGO_UID", "uid"},
               {"fn", "f.bin"},
               {"gcid", p.gcid},
               {"userid", "77"}};
    p.target_path = local_path(target);
    p.file_id = file_id;
    p.lan_base_url = "http://lan.base:1/gcid2?";
    return p;
  }
  // tasks_ keeps the first reference, so the returned pointer stays valid until TearDown().
  storage_download_task* make() {
    tasks_.push_back(new storage_download_task(&mgr_, &links_));
    return tasks_.back();
  }
  // The tasks go while links_, mgr_ and the frame still exist, since they hold plain pointers to
  // the first two.
  void TearDown() override {
    for (auto* t : tasks_)
      t->Release();
    web_fixture::TearDown();
  }
  task_links links_;
  io_dl_task_mgr mgr_;
  std::vector<storage_download_task*> tasks_;
};

TEST_F(DownloadTaskTest, DownloadAddresses) {
  storage_download_task* t = make();
  std::string url;
  ASSERT_TRUE(t->build_download_url("FID", false, &url));
  // The 42 characters reach up to and including "token=", so the token is the first parameter.
  EXPECT_EQ(url.substr(0, 42), "http://down.test:8081/rest/1.0/file?token=");
  EXPECT_EQ(query_value(url, "token"), "TK");
  EXPECT_EQ(query_value(url, "fileIds"), "FID");
  EXPECT_EQ(query_value(url, "source"), "<none>");
  EXPECT_EQ(query_value(url, "user"), "77");
  // The timestamp changes from run to run, so it is read back from the address. The digest covers
  // file id, timestamp, user id, acl and secret joined without separators, so their order is part
  // of the contract.
  const std::string ts = query_value(url, "timestamp");
  const std::string d =
      dll_factory::md5_digest_of("FID" + ts + "uid" + "acl" + "store_secret");
  EXPECT_EQ(query_value(url, "acl"), hex_encode_lower(d.data(), d.size()));
  // With the flag set the id is a content id, and the address has to name the source it belongs
  // to.
  ASSERT_TRUE(t->build_download_url("cafe", true, &url));
  EXPECT_EQ(query_value(url, "source"), "store_key");

  batch_tiny_dl_item batch;
  // Indexing is enough to add an entry. The ids go in as b2, a1 and come out as a1, b2, so the
  // address does not depend on the order of insertion.
  batch.files["b2"];
  batch.files["a1"];
  ASSERT_TRUE(t->build_batch_url(batch, &url));
  EXPECT_EQ(query_value(url, "fileIds"), "a1%7cb2") << "a1|b2, escaped";
  EXPECT_EQ(query_value(url, "user"), "<none>");

  // The storage token makes the address go over TLS by default.
  env.settings().set_number("plexa", "allow_plain_http", 0);
  ASSERT_TRUE(t->build_download_url("FID", false, &url));
  // Besides the scheme the port changes, from 8081 to 8443.
  EXPECT_EQ(url.substr(0, 31), "https://down.test:8443/rest/1.0");
}

TEST_F(DownloadTaskTest, TheLanAddressNeverCarriesTheSessionOrTheCookie) {
  url_parts u;
  ASSERT_TRUE(storage_download_task::build_lan_url("http://lan.base:1/lan?",
                                                   {{"DJANGO_ACL", "acl"},
                                                    {"DJANGO_UID", "uid"},
                                                    {"fn", "name"},
                                                    {"gcid", "cc"},
                                                    {"sessionid", "5e55"},
                                                    {"userid", "77"}},
                                                   &u));
  // Of the six parameters just gcid and userid are left, and the version is added at the end. The
  // file name is dropped along with the credentials.
  EXPECT_EQ(u.to_string(), "http://lan.base:1/lan?gcid=cc&userid=77&v=pc15");
}

// The LAN address goes to another machine's block server, which speaks
// plain HTTP: the storage requests' TLS does not follow it there (it would
// reach no peer); only the engine's use-HTTPS flag switches it.
TEST_F(DownloadTaskTest, TheLanAddressStaysPlainUnlessTheEngineUsesHttps) {
  struct row {
    int plain_allowed;
    bool use_https;
    const char* expected;
  };
  for (const row& r :
       {row{1, false, "http://127.0.0.1:5630/gcid2?gcid=cc&v=pc15"},
        row{0, false, "http://127.0.0.1:5630/gcid2?gcid=cc&v=pc15"},
        row{0, true, "https://127.0.0.1:8443/gcid2?gcid=cc&v=pc15"}}) {
    // Rows one and two differ in this setting alone and must give the same address, which shows
    // that it has no say here.
    env.settings().set_number("plexa", "allow_plain_http", r.plain_allowed);
    frame_client::set_use_https_port(r.use_https);
    url_parts u;
    ASSERT_TRUE(storage_download_task::build_lan_url(
        "http://127.0.0.1:5630/gcid2?", {{"gcid", "cc"}}, &u));
    EXPECT_EQ(u.to_string(), r.expected)
        << r.plain_allowed << " " << r.use_https;
  }
  // The flag is global, so it must not stay set for the tests that follow.
  frame_client::set_use_https_port(false);
}

TEST_F(DownloadTaskTest, WhereTheDataGoesAndWhichTransferCarriesIt) {
  // From 512 KiB with a target: the download service, into the target's
  // folder as "<name>.qd".
  storage_download_task* big = make();
  // 0x80000 is 524,288 bytes, exactly 512 KiB, so the limit itself already belongs to the download
  // service.
  ASSERT_TRUE(big->start(params(0x80000, u"/home/u/sync/d/f.bin")));
  EXPECT_EQ(big->task(), &links_.service.task);
  EXPECT_EQ(links_.service.calls.back(), "create /home/u/sync/d f.bin.qd");
  EXPECT_EQ(links_.service.last_cookie, kDownloadCookie);
  EXPECT_EQ(links_.service.last_gcid, std::string(40, 'c'))
      << "the task checks the finished file against the content id";
  EXPECT_EQ(links_.service.last_size, 0x80000u);
  EXPECT_TRUE(links_.block_lists.empty()) << "one block: its id is the gcid";
  EXPECT_EQ(big->partial_path().str(), u"/home/u/sync/d/f.bin.qd");
  // The count is taken before the later downloads start the same shared task.
  EXPECT_EQ(links_.service.task.starts, 1);
  EXPECT_EQ(links_.service.task.option, 1);
  uint64_t received = 0;
  uint32_t speed = 0;
  big->query_progress(&received, &speed);
  EXPECT_EQ(received, 0x1234u);
  EXPECT_EQ(speed, 300u);

  // Resume data that match continue the download.
  links_.service.resume_matches = true;
  storage_download_task* again = make();
  ASSERT_TRUE(again->start(params(0x80000, u"/home/u/sync/d/f.bin")));
  EXPECT_EQ(links_.service.calls.back(), "continue f.bin.qd");

  // One byte less: the small-file task, into the block cache.
  storage_download_task* small = make();
  // 0x7FFFF is 524,287 bytes. The target is the same as before, yet the data go to the cache
  // folder under the content id, so the size outweighs the target.
  ASSERT_TRUE(small->start(params(0x7FFFF, u"/home/u/sync/d/f.bin")));
  EXPECT_NE(dynamic_cast<CTinyTask*>(small->task()), nullptr);
  EXPECT_EQ(small->get_info().folder.str(), u"/c/l");
  EXPECT_EQ(small->get_info().data_name,
            platform::utf8_to_utf16(std::string(40, 'c')) + u".qd");

  // Without a file id the content id asks for the file, with a source.
  links_.service.resume_matches = false;
  storage_download_task* by_gcid = make();
  // Neither target nor file id: the size still sends it to the service, and the content id takes
  // the place of the file id in the address.
  ASSERT_TRUE(by_gcid->start(params(0x80000, u"", "")));
  EXPECT_EQ(query_value(links_.service.last_url, "fileIds"),
            std::string(40, 'c'));
  EXPECT_EQ(query_value(links_.service.last_url, "source"), "store_key");

  // A request without content id is refused before anything is made.
  dl_task_params bad = params(10);
  bad.gcid.clear();
  EXPECT_FALSE(make()->start(bad));
}

TEST_F(DownloadTaskTest, OnlyItsOwnTaskEndsTheDownload) {
  dl_file_item r;
  r.path_hash = make_path_hash(server_path(u"/d/f.bin"));
  r.content_hash = std::string(20, 'c');
  // 0x90000 is 589,824 bytes, above the 512 KiB limit, so the task runs on the recording service,
  // whose state the test can report.
  r.size = 0x90000;
  dl_file_item_ex item(r, 0, server_path(u"/d/f.bin"));
  // Makes a real download task when the manager asks for one and keeps the pointer, so the test
  // can send it state changes directly.
  struct mgr_links : task_links {
    download_task* create_task() override {
      made = new storage_download_task(mgr, this);
      return made;
    }
    io_dl_task_mgr* mgr = nullptr;
    storage_download_task* made = nullptr;
  } links;
  io_dl_task_mgr mgr;
  // The factory reads this pointer when the first message arrives, so it has to be set before
  // HandleSyncMessage().
  links.mgr = &mgr;
  mgr.set_links(&links);
  mgr.start();
  // Handled at once: the manager has created and started the task when the call returns.
  mgr.HandleSyncMessage(0, &item);
  ASSERT_NE(links.made, nullptr);
  recording_p2sp_task other;
  // An error code that success must not pass on; with 0 here the check of the result code would
  // prove nothing.
  links.service.task.error = 7;
  EXPECT_EQ(links.service.sink, links.made);
  links.made->on_task_state(&other, kP2spSucceeded);
  EXPECT_TRUE(links.done.empty()) << "another task's state is ignored";
  links.made->on_task_state(&links.service.task, kP2spSucceeded);
  ASSERT_EQ(links.done.size(), 1u);
  EXPECT_EQ(item.get_result().result_state, kP2spSucceeded);
  EXPECT_EQ(item.get_result().result_code, 0)
      << "success reports code 0 whatever the task says";
  // Stops the manager while the links and the item it worked with are still in scope.
  mgr.stop();
}

// A download that failed for want of disk space ends as such (10003, from
// the service's disk-full error too) and leaves no side file to take the
// space; any other failure keeps them for the next start.
TEST_F(DownloadTaskTest, AFullDiskEndsTheDownloadWithoutItsSideFiles) {
  struct mgr_links : task_links {
    download_task* create_task() override {
      made = new storage_download_task(mgr, this);
      return made;
    }
    io_dl_task_mgr* mgr = nullptr;
    storage_download_task* made = nullptr;
  };
  // Error 112 is translated to 10003, 10003 stays as it is, and 10004 passes through unchanged
  // with the side files kept.
  const struct {
    int32_t error;
    int32_t reported;
    bool discarded;
  } cases[] = {{112, 10003, true}, {10003, 10003, true}, {10004, 10004, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    dl_file_item r;
    r.path_hash = make_path_hash(server_path(u"/d/f.bin"));
    r.content_hash = std::string(20, 'c');
    r.size = 0x90000;
    dl_file_item_ex item(r, 0, server_path(u"/d/f.bin"));
    mgr_links links;
    io_dl_task_mgr mgr;
    links.mgr = &mgr;
    mgr.set_links(&links);
    mgr.start();
    mgr.HandleSyncMessage(0, &item);
    ASSERT_NE(links.made, nullptr);
    // Drops the calls made while starting, so a deletion found below belongs to the failure.
    links.service.calls.clear();
    links.service.task.error = c.error;
    links.made->on_task_state(&links.service.task, kP2spFailed);
    ASSERT_EQ(links.done.size(), 1u);
    EXPECT_EQ(item.get_result().result_code, c.reported);
    // The item has no target, so its data lie in the block cache and the deletions are looked for
    // by that folder's prefix.
    const bool deleted =
        std::any_of(links.service.calls.begin(), links.service.calls.end(),
                    [](const std::string& call) {
                      return call.rfind("delete /c/l/", 0) == 0;
                    });
    EXPECT_EQ(deleted, c.discarded);
    mgr.stop();
  }
}

// Above one block (4 MiB) the task gets the cloud's block ids, so each
// block is checked as it lands; an answer for a task that went is dropped.
TEST_F(DownloadTaskTest, BlockIdsAreAskedAboveOneBlock) {
  storage_download_task* one = make();
  // Exactly 4 MiB is still one block, whose id is the content id the task already has. One byte
  // more makes a second block and with it the need for a list.
  ASSERT_TRUE(one->start(params(4 * 1024 * 1024, u"/s/d/f.bin")));
  EXPECT_TRUE(links_.block_lists.empty());

  storage_download_task* two = make();
  ASSERT_TRUE(two->start(params(4 * 1024 * 1024 + 1, u"/s/d/f.bin")));
  ASSERT_EQ(links_.block_lists.size(), 1u);
  EXPECT_EQ(links_.block_lists[0], std::string(40, 'c'));
  const std::vector<std::string> ids = {std::string(20, 'a'),
                                        std::string(20, 'b')};
  // An empty answer must not set an empty list. The same callback then takes a real answer, so the
  // empty one has not used it up.
  links_.block_list->deliver({});
  EXPECT_TRUE(links_.service.task.hashes.empty()) << "no ids: nothing set";
  links_.block_list->deliver(ids);
  EXPECT_EQ(links_.service.task.hashes, ids);

  // The task is dropped before the answer: the answer reaches nobody.
  links_.service.task.hashes.clear();
  ASSERT_TRUE(make()->start(params(9 * 1024 * 1024, u"/s/d/f.bin")));
  // Holds the callback beyond the task's life, as a request still under way would.
  auto pending = links_.block_list;
  tasks_.back()->release_task();
  EXPECT_TRUE(pending->cancelled());
  pending->deliver(ids);
  EXPECT_TRUE(links_.service.task.hashes.empty());
}

TEST_F(DownloadTaskTest, LanPeersAreAskedOnlyForLargeFiles) {
  links_.lan = true;
  storage_download_task* at_limit = make();
  // Exactly 16 MiB is not yet large enough; the search starts one byte above.
  ASSERT_TRUE(at_limit->start(params(16 * 1024 * 1024)));
  EXPECT_TRUE(links_.searches.empty());
  EXPECT_EQ(at_limit->lan_state(), storage_download_task::kLanStopped);

  storage_download_task* t = make();
  ASSERT_TRUE(t->start(params(16 * 1024 * 1024 + 1)));
  ASSERT_EQ(links_.searches.size(), 1u);
  // The recorded text is the content id, namespace 9 and a search time of 3000 ms.
  EXPECT_EQ(links_.searches[0], std::string(40, 'c') + " 9 3000");
  EXPECT_EQ(t->lan_state(), storage_download_task::kLanSearching);

  // Peers that do not have it add nothing; the search repeats in 5 s.
  auto answer = std::make_unique<lan_search_results>();
  (*answer)["10.0.0.2"] = lan_answer("10.0.0.2", 7000, 1);
  (*answer)["10.0.0.3"] = lan_answer("10.0.0.3", 7000, 2);
  links_.callback->deliver(std::move(answer));
  // An answer without a usable peer still counts as answered, and the repeat timer carries on from
  // this state.
  EXPECT_EQ(t->lan_state(), storage_download_task::kLanAnswered);
  EXPECT_TRUE(t->lan_urls().empty());
  env.frame().advance(storage_download_task::kLanRepeatMs);
  ASSERT_EQ(links_.searches.size(), 2u);

  // Without the account's LAN key from the sign-in a peer would answer
  // nothing: none is added.
  links_.lan_key.clear();
  answer = std::make_unique<lan_search_results>();
  (*answer)["10.0.0.4"] = lan_answer("10.0.0.4", 7001, 0);
  // This callback belongs to the second search. The peer has status 0, so the missing key is the
  // sole reason it is not added.
  links_.callback->deliver(std::move(answer));
  EXPECT_TRUE(t->lan_urls().empty());
  env.frame().advance(storage_download_task::kLanRepeatMs);

  // A peer that has it becomes a source, with the namespace before the
  // user id and the request signed under the account's key.
  links_.lan_key = "key";
  answer = std::make_unique<lan_search_results>();
  (*answer)["10.0.0.4"] = lan_answer("10.0.0.4", 7001, 0);
  // Kept so the test can look at the third search's callback after its answer has been used.
  std::shared_ptr<lan_search_callback> late = links_.callback;
  late->deliver(std::move(answer));
  ASSERT_EQ(t->lan_urls().size(), 1u);
  // The path comes from the task's LAN base address, while host and port come from the peer's
  // answer.
  const std::string path = "/gcid2?gcid=" + std::string(40, 'c') +
                           "&nsid=9&userid=77&v=pc15";
  // The signature is computed over the request as a peer would parse it, without the signature
  // itself, which is appended last.
  lan_block_request signed_for;
  ASSERT_TRUE(lan_block_request::parse("GET " + path + " HTTP/1.1\r\n\r\n",
                                       &signed_for));
  EXPECT_EQ(t->lan_urls()[0], "http://10.0.0.4:7001" + path + "&lansign=" +
                                  lan_request_signature("key", signed_for));
  // One source at 5 bytes, the amount the recording task reports per address.
  EXPECT_EQ(t->lan_bytes(), 5u);

  // Stopped: a late answer is dropped, LAN off clears the sources.
  EXPECT_TRUE(late->cancelled());
  // Switching LAN off has to clear both the task's own list and the sources already handed to the
  // service.
  t->set_lan_enabled(false);
  EXPECT_EQ(t->lan_state(), storage_download_task::kLanStopped);
  EXPECT_TRUE(t->lan_urls().empty());
  EXPECT_TRUE(links_.service.task.sources.empty());
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Counts references; everything else is inert.
class counted_task : public download_task {
 public:
  // The object lives on the test's stack, so Release() counts down without deleting. It starts at
  // 1 for the test's own reference.
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  bool start(const dl_task_params&) override { return true; }
  bool start_batch(batch_tiny_dl_item*) override { return true; }
  bool stop() override { return true; }
  void release_task() override {}
  void discard() override {}
  void query_progress(uint64_t* r, uint32_t* s) override {
    *r = 0;
    *s = 0;
  }
  uint64_t lan_bytes() const override { return 0; }
  void set_lan_enabled(bool) override {}
  void set_result(int, int) override {}
  const dl_task_params& params() const override { return params_; }
  local_path partial_path() const override { return local_path(); }
  int refs = 1;
  dl_task_params params_;
};

TEST_F(TransferTest, TheDownloadSideOnTheFrame) {
  // Create() and Release() are paired: the second Create() raises the count, the Release() below
  // takes that back, and the one near the end drops the last.
  io_dl_task_frame* side = io_dl_task_frame::Create();
  EXPECT_EQ(io_dl_task_frame::Create(), side) << "counted, not made twice";
  io_dl_task_frame::Release();
  side->start();
  EXPECT_EQ(side->manager().state(), io_dl_task_mgr::RUNNING);

  // With nothing downloading no progress timer runs.
  set_total_download_speed(123);
  // 123 is a marker: a tick would overwrite it with the sum over running downloads, which is 0
  // here.
  env.frame().advance(io_dl_task_frame::kProgressMs);
  EXPECT_EQ(total_download_speed(), 123u);
  // While the manager has it run, the progress timer rebuilds the total
  // speed every 500 ms; the tick that finds nothing under way stops it.
  side->run_progress_tick(true);
  // This tick finds no downloads, so it writes 0 and ends the timer. The marker set next must then
  // survive another full period.
  env.frame().advance(io_dl_task_frame::kProgressMs);
  EXPECT_EQ(total_download_speed(), 0u);
  set_total_download_speed(123);
  env.frame().advance(io_dl_task_frame::kProgressMs);
  EXPECT_EQ(total_download_speed(), 123u) << "stopped";
  // The total is global, so it is reset for the code that runs after.
  set_total_download_speed(0);

  // A restart message holds its task until it is handled...
  counted_task task;
  // The count goes from 1 to 2 while the message waits. Without that reference the task could go
  // before the message is handled.
  side->post_restart("k", &task);
  EXPECT_EQ(task.refs, 2);
  env.frame().run_until_idle();
  EXPECT_EQ(task.refs, 1);
  // ... or discarded when the side stops first.
  side->post_restart("k", &task);
  // The second message is still waiting here; stopping must give its reference back, or the count
  // would stay at 2.
  side->stop();
  EXPECT_EQ(task.refs, 1);

  // Message 104 reaches the manager; a cancel's path is freed even when
  // nothing runs (the sanitizers' leak report checks it).
  route_download_message(1, new server_path(u"/a"));
  io_dl_task_frame::Release();
  EXPECT_EQ(io_dl_task_frame::GetInstance(), nullptr);
  // The path is handed over with the call, so it has to be freed even though the instance is
  // already gone.
  route_download_message(1, new server_path(u"/b"));
}

// With nothing set the built-in host applies. Once set, host and port are two separate settings
// that are joined with a colon.
TEST_F(TransferTest, TheDownloadHostSetting) {
  EXPECT_EQ(storage_down_host(), kDefaultStorageDownHost);
  env.settings().set_text("django", "django_down_host", "dl.example");
  env.settings().set_number("django", "django_port", 8080);
  EXPECT_EQ(storage_down_host(), "dl.example:8080");
}

}  // namespace
}  // namespace engine
