// The engine's storage transfers against the test cloud on loopback (TLS),
// each beside curl doing the same transfer against the same server in the
// same run:
//   - SmallFiles: 4 KiB files downloaded one request each through the
//     download manager and its tasks, at most 10 at a time (the queue's
//     limit); counter files_per_s. The manager is handed the files one by
//     one, as the queue hands it a file it does not batch.
//   - SmallFilesInBatches: the same files as the queue hands them to the
//     manager (4 KiB files with a storage id go in batches of 50), at most 10
//     batches at a time; counter files_per_s. The replies are only walked
//     here: checking and writing their files is the sync thread's work.
//   - Download256MiB / CurlDownload256MiBToFile / CurlDownload256MiB: one
//     256 MiB file through the direct download (the body streamed to its
//     block-cache file while its content id is computed on the writer's
//     threads, then checked and renamed into place), curl writing it to a
//     file in the same folder, and curl writing it to /dev/null. The engine
//     writes the file, so its like is curl writing a file: Download256MiB
//     runs that curl too after each of its own runs (outside its timing) and
//     reports both rates and their ratio (counters engine_MBps, curl_MBps,
//     vs_curl_to_file), so load from elsewhere on the machine falls on both
//     alike. Curl to /dev/null is the bound of the transport alone.
//   - Upload256MiB / CurlUpload256MiB: the file through the storage
//     requests (file id, chunk head and chunk per 4 MiB block, commit), and
//     curl sending the same file id, chunk and commit requests.
// Run with ZEMBRA_BIN_DIR set to the build's bin folder.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/host_test_util.h"
#include "common/dll_factory/setting.h"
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
#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_test_util.h"
#include "engine/storage/upload_data_handlers.h"
#include "engine/test/neutral_io_dl_task_links.h"
#include "engine/web/thumbnail_handler.h"
#include "platform/alloc/blockheap.h"
#include "platform/config/service_ini.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
// 268,435,456 bytes, an exact multiple of kBlock: 64 whole blocks and no short last one. The
// upload cases rely on this, since they read, hash and send kBlock bytes for each block without
// clipping the last.
constexpr size_t kBig = 256u * 1024 * 1024;
constexpr size_t kBlock = 4 * 1024 * 1024;

// The raw digest bytes, not hex: 16 for MD5, 20 for SHA-1. EVP_Digest sets the length, and the
// string is built from it, so zero bytes inside the digest are kept.
std::string digest(const EVP_MD* md, const void* data, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, n, out, &len, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// The SHA-1 of the joined raw MD5s of the block's 4 KiB pieces, the last piece clipped to what is
// left. A 4 MiB block has 1024 pieces, so the SHA-1 runs over 16,384 bytes.
std::string block_id(const char* data, size_t n) {
  std::string md5s;
  for (size_t at = 0; at < n; at += 4096)
    md5s += digest(EVP_md5(), data + at, std::min<size_t>(4096, n - at));
  return digest(EVP_sha1(), md5s.data(), md5s.size());
}

// The same seed gives the same bytes, so the files are alike from run to run. Bytes are filled
// four at a time; a tail of fewer than four stays zero, which the sizes used here (4096 and
// kBlock) never have.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = gen();
    memcpy(&out[i], &v, 4);
  }
  return out;
}

// The command goes through the shell, so URLs must be quoted or their & would split the command.
// Zero means that curl exited with success.
int run_command(const std::string& command) {
  return std::system(command.c_str());
}

// The download manager's links for the small-file run.
class bench_links : public engine_test::neutral_io_dl_task_links {
 public:
  // Uses mgr, so start_manager sets that pointer before it starts the manager.
  download_task* create_task() override {
    return new storage_download_task(mgr, this);
  }
  bool has_token() override { return true; }
  // An empty token counts as none, even when the token manager reports success.
  bool get_token(std::string& t) override {
    return tokens->get_token(t) && !t.empty();
  }
  std::string download_host() override { return host; }
  local_path block_cache_folder() override { return cache; }
  // Counts each finished file whatever its outcome, so that the waiting loop in SmallFiles moves
  // on after a failure too; the outcomes are checked from the items at the end.
  void post_file_done(const server_path&) override {
    std::lock_guard<std::mutex> g(lock);
    ++done;
    changed.notify_all();
  }
  // Takes over the reply's memory and frees it after the walk. A null reply adds no records but
  // still counts the batch as done: the benchmark then does not wait forever, and the shortfall
  // shows when records is compared with the number of files.
  void post_batch_reply(batch_tiny_dl_item* batch,
                        void* data,
                        uint32_t length) override {
    size_t whole = 0;
    if (data) {
      // The walk runs outside the lock, which is taken only to add the totals. A record counts
      // when its id is in the batch and its length is the size asked for: a reply with 49 good
      // records of 50 adds 49.
      read_tiny_batch_reply(static_cast<const uint8_t*>(data), length,
                            [&](const tiny_batch_record& r) {
                              auto f = batch->files.find(std::string(r.file_id));
                              whole += f != batch->files.end() &&
                                       f->second.size == r.length;
                            });
      platform::block_free(data);
    }
    std::lock_guard<std::mutex> g(lock);
    ++done;
    records += whole;
    changed.notify_all();
  }
  io_dl_task_mgr* mgr = nullptr;
  django_token_manager* tokens = nullptr;
  std::string host;
  local_path cache;
  std::mutex lock;
  std::condition_variable changed;
  size_t done = 0;     // files, or batches
  size_t records = 0;  // whole records of the batch replies
};

// A download of one file into memory, its outcome waited for.
struct memory_owner : tiny_download_owner {
  void on_tiny_download_done(int32_t r, int32_t c) override { finish(r, c); }
  // Keeps the length alone and frees the body, which this owner has to do itself.
  void on_tiny_batch_done(void* d, uint32_t n, int32_t r, int32_t c) override {
    length = n;
    if (d)
      platform::block_free(d);
    finish(r, c);
  }
  // Result and code are written before the flag and under the same lock, so whoever returns from
  // wait() sees both. The flag is never cleared: an owner serves one download, and each run makes
  // a new one.
  void finish(int32_t r, int32_t c) {
    std::lock_guard<std::mutex> g(lock);
    result = r;
    code = c;
    ended = true;
    changed.notify_all();
  }
  // The predicate makes this return at once when the download ended before the wait began.
  void wait() {
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [&] { return ended; });
  }
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  int32_t result = 0, code = 0;
  uint32_t length = 0;
};

// The engine's host, frame thread, test cloud and token manager, shared by all the cases of the
// program. The first get() builds them; when a step of that fails the constructor returns early
// and ok() stays false, which each case checks before it uses anything else.
class world {
 public:
  static world& get() {
    static world w;
    return w;
  }
  bool ok() const { return ok_; }

  // Callers read what fn wrote through references as soon as this returns, so they rely on run()
  // coming back only after fn has ended. The token manager, the download manager and the storage
  // handlers are all created and used through here.
  void on_frame(const std::function<void()>& fn) { runner_->run(fn); }

  nlohmann::json put(const std::string& name, const std::string& data) {
    return read_json(
        cloud_.control("POST", "/ctl/storage/put?name=" + name, data).body);
  }
  // Has curl read the file from disk, with --data-binary so that the bytes are sent unchanged,
  // then parses the reply from a scratch file. The name goes into the URL as it is, so it must
  // need no escaping.
  nlohmann::json put_file(const std::string& name, const fs::path& file) {
    const std::string out = (dir_ / "put.json").string();
    run_command("curl -s -o " + out + " --data-binary @" + file.string() +
                " 'http://127.0.0.1:" + std::to_string(cloud_.control_port()) +
                "/ctl/storage/put?name=" + name + "'");
    std::ifstream in(out);
    return read_json(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Empty while the token manager has none; the constructor polls on that.
  std::string token() {
    std::string t;
    on_frame([&] { tokens_->get_token(t); });
    return t;
  }
  // Path and query only; the caller puts a scheme and host in front. The timestamp is taken once
  // because the query and the acl must carry the same value. Do not call this inside on_frame: it
  // goes there itself for the token.
  std::string download_url(const std::string& id) {
    const uint64_t ts = thumbnail_timestamp();
    return "/rest/1.0/file?token=" + token() + "&fileIds=" + id +
           "&timestamp=" + std::to_string(ts) + "&acl=" + download_acl(id, ts);
  }
  std::string https_base() const {
    return "https://127.0.0.1:" + std::to_string(cloud_.https_port());
  }

  cloud_testing::test_cloud& cloud() { return cloud_; }
  django_token_manager* tokens() { return tokens_.get(); }
  const fs::path& dir() const { return dir_; }

 private:
  world() {
    const char* bin = std::getenv("ZEMBRA_BIN_DIR");
    if (!bin)
      return;
    dir_ = fs::temp_directory_path() / "zembra_download_bench";
    // Clears what an earlier run left, or creating the symlinks below would fail on names that
    // exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "base");
    // The install folder as it is; the settings are the bench's.
    for (const auto& e : fs::directory_iterator(bin))
      fs::create_symlink(e.path(), dir_ / e.path().filename());
    dll_factory::start_host(dir_, &module_, &host_);
    if (!host_ || !dll_factory::BaseComFactory::Create(host_.get()))
      return;
    // Has to follow the factory's creation, as the setting object comes from its instance.
    dll_factory::setting::Create(
        dll_factory::BaseComFactory::GetInstance()->GetSetting());
    runner_ = std::make_unique<frame_client::frame_client_test::frame_runner>();
    platform::set_service_ini_path(std::string(bin) + "/service.ini");
    if (!cloud_.start())
      return;
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    // The certificate and port are known only once the cloud has started, and they must be in the
    // settings before the engine's threads start and the first token is asked for.
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    if (!start_engine_threads())
      return;
    on_frame([&] {
      tokens_ = std::make_unique<django_token_manager>();
      tokens_->set_target("127.0.0.1", cloud_.http_port());
      // The scheduler does nothing, so a retry handed to it never runs; a token that does not come
      // shows as the loop below running out.
      tokens_->set_retry_scheduler([](uint32_t) {});
      tokens_->request_token();
    });
    // Waits up to about 60 seconds (6000 rounds of 10 ms) and stops at the first token that is not
    // empty.
    for (int i = 0; i < 6000 && token().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok_ = !token().empty();
  }

  // Members are destroyed in reverse order: the token manager goes first, then the cloud it talks
  // to, then the frame runner and the host.
  bool ok_ = false;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  std::unique_ptr<frame_client::frame_client_test::frame_runner> runner_;
  cloud_testing::test_cloud cloud_;
  std::unique_ptr<django_token_manager> tokens_;
};

// The small files in the cloud, stored once for both cases: id, gcid.
const std::vector<std::pair<std::string, std::string>>& small_files(
    size_t n) {
  // Grows on demand: a second call with the same n stores nothing, and a larger n adds only the
  // missing files. After a larger call the list is longer than a smaller n, so callers index up to
  // their own n and not to size().
  static std::vector<std::pair<std::string, std::string>> files;
  world& w = world::get();
  for (size_t i = files.size(); i < n; ++i) {
    // Each file has its own seed, 1000 and up, so contents differ from one another and from the
    // big file's blocks, which use seeds 0 to 63.
    const nlohmann::json j =
        w.put("s" + std::to_string(i), random_bytes(4096, 1000 + i));
    files.push_back({j.value("id", ""), j.value("gcid", "")});
  }
  return files;
}

// Two hex digits make one byte: "0aff" becomes the bytes 0x0A and 0xFF. An odd last digit is
// dropped, and a pair that does not start with a number makes std::stoi throw.
std::string raw_gcid(const std::string& hex) {
  std::string raw;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    raw += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  return raw;
}

// A fresh download manager on the frame thread for one run.
void start_manager(world& w,
                   bench_links& links,
                   std::unique_ptr<io_dl_task_mgr>& mgr) {
  // The links are filled in before set_links and start, since the manager may call them from then
  // on. The manager keeps their address, so the links must outlive it.
  w.on_frame([&] {
    mgr = std::make_unique<io_dl_task_mgr>();
    links.mgr = mgr.get();
    links.tokens = w.tokens();
    links.host = "127.0.0.1:" + std::to_string(w.cloud().http_port());
    links.cache = local_path(
        platform::utf8_to_utf16((w.dir() / "cache" / "l").string()));
    mgr->set_links(&links);
    mgr->start();
  });
}

// Keeps up to 10 single-file downloads running and refills as they finish. Storing the files and
// building the items happen before the timed loop; starting and stopping the manager are inside
// it.
void SmallFiles(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& files = small_files(n);
  bench_links links;
  std::unique_ptr<io_dl_task_mgr> mgr;
  std::vector<std::unique_ptr<dl_file_item_ex>> items;
  for (size_t i = 0; i < n; ++i) {
    dl_file_item r;
    const server_path p(platform::utf8_to_utf16("/s/" + std::to_string(i)));
    r.path_hash = make_path_hash(p);
    // The cloud tells the hash in hex, while the item takes its raw bytes.
    r.content_hash = raw_gcid(files[i].second);
    r.size = 4096;
    r.storage_id = files[i].first;
    items.push_back(std::make_unique<dl_file_item_ex>(r, 0, p));
  }
  for (auto _ : state) {
    start_manager(w, links, mgr);
    links.done = 0;
    size_t sent = 0;
    while (sent < n) {
      {
        std::unique_lock<std::mutex> g(links.lock);
        // Sleeps while 10 files are under way. In the first round nothing has been sent, so it
        // passes at once.
        links.changed.wait(g, [&] { return sent - links.done < 10; });
      }
      // Fills every free place in one go: with 25 sent and 18 done, 7 are under way and 3 more go
      // out. Near the end the count is cut to the files that are left.
      const size_t room = std::min(n - sent, 10 - (sent - links.done));
      w.on_frame([&] {
        for (size_t k = 0; k < room; ++k)
          mgr->HandleSyncMessage(0, items[sent + k].get());
      });
      sent += room;
    }
    std::unique_lock<std::mutex> g(links.lock);
    links.changed.wait(g, [&] { return links.done == n; });
    // Released before the frame thread is asked to stop the manager, so that a callback there can
    // still take the lock.
    g.unlock();
    w.on_frame([&] {
      mgr->stop();
      mgr.reset();
    });
  }
  size_t ok = 0;
  // Each item holds its own result, so failures are found here, after the timing, and not while
  // the files arrive.
  for (auto& it : items)
    ok += it->get_result().result_state == 11;
  if (ok != n)
    state.SkipWithError("some downloads failed");
  // kIsRate divides the total by the measured time: 10,000 files in 4 seconds give 2500.
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}
// Real time, because the work is done on the engine's and the server's threads while the
// benchmark's own thread mostly waits; its CPU time would say little.
BENCHMARK(SmallFiles)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same refill loop as SmallFiles, but the unit sent and counted is a batch, and success is
// judged by the records found in the replies.
void SmallFilesInBatches(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const size_t n = static_cast<size_t>(state.range(0));
  constexpr size_t kPerBatch = 50;
  constexpr size_t kInFlight = 10;
  const auto& files = small_files(n);
  std::vector<std::unique_ptr<batch_tiny_dl_item>> batches;
  for (size_t i = 0; i < n; ++i) {
    // Every 50th file opens a new batch: files 0 to 49 go into the first, file 50 starts the
    // second, and 10,000 files make 200 batches.
    if (i % kPerBatch == 0)
      batches.push_back(std::make_unique<batch_tiny_dl_item>());
    tiny_batch_file f;
    f.size = 4096;
    f.content_hash = raw_gcid(files[i].second);
    // Keyed by storage id, the key post_batch_reply looks records up by; the size set above is
    // what it compares each record's length with.
    batches.back()->files[files[i].first] = f;
  }
  bench_links links;
  std::unique_ptr<io_dl_task_mgr> mgr;
  for (auto _ : state) {
    start_manager(w, links, mgr);
    links.done = 0;
    links.records = 0;
    size_t sent = 0;
    while (sent < batches.size()) {
      {
        std::unique_lock<std::mutex> g(links.lock);
        links.changed.wait(g, [&] { return sent - links.done < kInFlight; });
      }
      // With 30 batches sent and 24 done, 6 are under way and 4 more may go.
      const size_t room =
          std::min(batches.size() - sent, kInFlight - (sent - links.done));
      w.on_frame([&] {
        for (size_t k = 0; k < room; ++k) {
          batch_tiny_dl_item* b = batches[sent + k].get();
          // Set again for each run, before the handover, since the same batch objects serve every
          // iteration.
          b->state = batch_tiny_dl_item::STARTED;
          // A batch goes in as message 6, a single file as message 0; the pointer's type has to
          // match the number.
          mgr->HandleSyncMessage(6, b);
        }
      });
      sent += room;
    }
    std::unique_lock<std::mutex> g(links.lock);
    links.changed.wait(g, [&] { return links.done == batches.size(); });
    g.unlock();
    w.on_frame([&] {
      mgr->stop();
      mgr.reset();
    });
    // Checked in each run because records is reset at its start. One missing or short record is
    // enough to fail the case.
    if (links.records != n)
      return state.SkipWithError("some batch records missing");
  }
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SmallFilesInBatches)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct big_file {
  fs::path path;
  std::string id;
  std::string gcid;
};

big_file& stored_big() {
  static big_file b;
  // An empty id marks the file as not stored yet, so the first case that needs it pays for making
  // and storing it, outside its timed loop, and later ones reuse it.
  if (b.id.empty()) {
    world& w = world::get();
    b.path = w.dir() / "big.bin";
    {
      // The inner scope closes the stream, and so flushes it, before curl reads the file. Writing
      // block by block keeps only 4 MiB of it in memory.
      std::ofstream out(b.path, std::ios::binary);
      for (size_t at = 0; at < kBig; at += kBlock)
        out << random_bytes(kBlock, static_cast<uint32_t>(at / kBlock));
    }
    const nlohmann::json j = w.put_file("big", b.path);
    b.id = j.value("id", "");
    b.gcid = j.value("gcid", "");
  }
  return b;
}

// curl fetching the big file into `out` (removed again): seconds, or a
// negative number when curl failed.
double curl_to_file(world& w, const big_file& b, const fs::path& out) {
  fs::create_directories(out.parent_path());
  // Built before the clock starts, so fetching the token is not part of the time. With -f an HTTP
  // error gives a failing exit code instead of a saved error page.
  const std::string cmd = "curl -s -f --cacert " + w.cloud().ca_file() +
                          " -H 'Cookie: " + kDownloadCookie + "' -o " +
                          out.string() + " '" + w.https_base() +
                          w.download_url(b.id) + "'";
  const auto begin = std::chrono::steady_clock::now();
  const int rc = run_command(cmd);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - begin;
  std::error_code ec;
  // When the file is absent, file_size returns the largest value instead of throwing, so the
  // comparison is simply false.
  const bool whole = fs::file_size(out, ec) == kBig;
  fs::remove(out, ec);
  return rc == 0 && whole ? took.count() : -1;
}

void Download256MiB(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const big_file& b = stored_big();
  const fs::path cache = w.dir() / "cache" / "big";
  fs::create_directories(cache);
  double engine_s = 0, curl_s = 0;
  for (auto _ : state) {
    // The case keeps its own clock beside the benchmark's, as it needs the engine's seconds alone
    // to set them against curl's.
    const auto begin = std::chrono::steady_clock::now();
    memory_owner owner;
    std::unique_ptr<tiny_file_download> dl;
    // Fetched outside the lambda below, because it runs on the frame thread itself to get the
    // token.
    const std::string url = w.download_url(b.id);
    w.on_frame([&] {
      dl = std::make_unique<tiny_file_download>(
          "127.0.0.1", w.cloud().http_port(), kDownloadCookie);
      dl->set_cache_folder(local_path(platform::utf8_to_utf16(cache.string())));
      dl->start("http://x" + url, b.gcid, kBig, &owner);
    });
    owner.wait();
    // The download goes on the frame thread where it was made, and before the owner it reports to
    // leaves scope.
    w.on_frame([&] { dl.reset(); });
    // From here to ResumeTiming the size check, the cleaning and curl's run are left out of the
    // benchmark's time.
    state.PauseTiming();
    engine_s +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
            .count();
    std::error_code ec;
    // The finished file is expected in the cache folder under its gcid.
    const bool whole = fs::file_size(cache / b.gcid, ec) == kBig;
    // Emptied so that the next run has to fetch the whole file again.
    fs::remove_all(cache, ec);
    fs::create_directories(cache, ec);
    const double curl = curl_to_file(w, b, w.dir() / "cache" / "curl.bin");
    state.ResumeTiming();
    if (owner.result != 11 || !whole)
      return state.SkipWithError("download failed");
    if (curl < 0)
      return state.SkipWithError("curl failed");
    curl_s += curl;
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBig * state.iterations()));
  // Decimal megabytes: three runs of 268.4 MB make about 805. Both rates use the same total, so
  // their ratio comes down to the two times.
  const double mb = static_cast<double>(kBig) * state.iterations() / 1e6;
  state.counters["engine_MBps"] = mb / engine_s;
  state.counters["curl_MBps"] = mb / curl_s;
  // Above 1 the engine was faster: curl at 1.2 s against the engine at 1.5 s gives 0.8.
  state.counters["vs_curl_to_file"] = curl_s / engine_s;
}
BENCHMARK(Download256MiB)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void CurlDownload256MiB(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const big_file& b = stored_big();
  for (auto _ : state) {
    const std::string cmd = "curl -s -f --cacert " + w.cloud().ca_file() +
                            " -H 'Cookie: " + kDownloadCookie +
                            "' -o /dev/null '" + w.https_base() +
                            w.download_url(b.id) + "'";
    // Nothing is left on disk to measure, so the exit code alone decides.
    if (run_command(cmd) != 0)
      return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBig * state.iterations()));
}
BENCHMARK(CurlDownload256MiB)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same download written to a file, as the engine's is.
void CurlDownload256MiBToFile(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const big_file& b = stored_big();
  for (auto _ : state) {
    const double took = curl_to_file(w, b, w.dir() / "cache" / "curl.bin");
    if (took < 0)
      return state.SkipWithError("curl failed");
    // Only curl's own run counts; making the folder, checking the size and removing the file stay
    // out. This needs UseManualTime in the registration below.
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBig * state.iterations()));
}
BENCHMARK(CurlDownload256MiBToFile)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Sends the blocks strictly one after another: each waits for its answer before the next goes out.
// Reading the file and hashing its blocks are done before the timed loop.
void Upload256MiB(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const big_file& b = stored_big();
  std::string data;
  {
    std::ifstream in(b.path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The hashes are the client's own work before an upload; computed once.
  std::vector<std::string> ids, md5s;
  for (size_t at = 0; at < data.size(); at += kBlock) {
    ids.push_back(block_id(data.data() + at, kBlock));
    md5s.push_back(digest(EVP_md5(), data.data() + at, kBlock));
  }
  // Shared by all runs, so its list of calls keeps growing; each wait therefore starts from an
  // index noted just before the request.
  storage_test::recorder rec;
  // Returns the first call recorded at or after index before. It looks on the frame thread, where
  // the requests are sent, and sleeps 200 microseconds between looks. There is no time limit, and
  // an empty line counts as not yet arrived.
  auto wait_line = [&](size_t before) {
    std::string line;
    while (line.empty()) {
      w.on_frame([&] {
        if (rec.calls.size() > before)
          line = rec.calls[before];
      });
      if (line.empty())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return line;
  };
  for (auto _ : state) {
    std::unique_ptr<django_get_metadata_handler> id_handler;
    std::unique_ptr<django_post_chunk_handler> chunk;
    std::unique_ptr<django_post_up_transaction_handler> commit;
    size_t before = 0;
    w.on_frame([&] {
      id_handler = std::make_unique<django_get_metadata_handler>(
          &rec, w.tokens(), "127.0.0.1", w.cloud().http_port());
      chunk = std::make_unique<django_post_chunk_handler>(
          &rec, w.tokens(), "127.0.0.1", w.cloud().http_port());
      commit = std::make_unique<django_post_up_transaction_handler>(
          &rec, w.tokens(), "127.0.0.1", w.cloud().http_port());
      // Noted in the same frame-thread run as the send and ahead of it, so the answer cannot slip
      // in below the index.
      before = rec.calls.size();
      file_id_request req;
      req.server_path = u"/big.bin";
      req.size = data.size();
      req.blocks = static_cast<int32_t>(ids.size());
      req.ext = "bin";
      id_handler->send(req);
    });
    const std::string line = wait_line(before);
    const std::string prefix = "id /big.bin ";
    if (line.rfind(prefix, 0) != 0)
      return state.SkipWithError(("file id: " + line).c_str());
    upload_file_record file;
    // What follows the prefix is the id: "id /big.bin abc" gives "abc". The chunks and the commit
    // below refer to it.
    file.storage_file_id = line.substr(prefix.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      block_item blk;
      blk.set_index(static_cast<int>(i));
      blk.set_hash(ids[i]);
      blk.set_md5(md5s[i]);
      // Points into data, which outlives the loop, at this block's offset: block 3 starts at 12
      // MiB.
      blk.set_data(data.data() + i * kBlock, kBlock);
      w.on_frame([&] {
        before = rec.calls.size();
        chunk->send_head(blk, &file);
      });
      const std::string sent = wait_line(before);
      // The line must start with "msg 0 "; any other stops the case and is shown in its error.
      if (sent.rfind("msg 0 ", 0) != 0)
        return state.SkipWithError(("chunk: " + sent).c_str());
      // The one chunk handler serves all 64 blocks, so it is stopped after each answer before the
      // next send_head.
      w.on_frame([&] { chunk->stop(); });
    }
    w.on_frame([&] {
      before = rec.calls.size();
      commit->send(file.storage_file_id);
    });
    const std::string done = wait_line(before);
    if (done.rfind("commit ", 0) != 0)
      return state.SkipWithError(("commit: " + done).c_str());
    w.on_frame([&] {
      id_handler.reset();
      chunk.reset();
      commit.reset();
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBig * state.iterations()));
}
BENCHMARK(Upload256MiB)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// curl sends what the client sends: a file id, one multipart chunk post
// per 4 MiB block (on one connection), the commit; it skips the chunk heads.
void CurlUpload256MiB(benchmark::State& state) {
  world& w = world::get();
  if (!w.ok())
    return state.SkipWithError("no test cloud (set ZEMBRA_BIN_DIR)");
  const big_file& b = stored_big();
  const size_t blocks = kBig / kBlock;
  // Curl's form upload takes a file by name, so the blocks are cut into files of their own, once
  // and before the timing.
  std::vector<fs::path> pieces;
  {
    std::ifstream in(b.path, std::ios::binary);
    std::string piece(kBlock, '\0');
    for (size_t i = 0; i < blocks; ++i) {
      in.read(&piece[0], kBlock);
      pieces.push_back(w.dir() / ("piece" + std::to_string(i)));
      // The temporary stream closes at the end of the statement, so each piece is complete on disk
      // before curl opens it.
      std::ofstream(pieces.back(), std::ios::binary) << piece;
    }
  }
  const std::string curl = "curl -s -f --cacert " + w.cloud().ca_file();
  const fs::path reply = w.dir() / "curl_reply.json";
  for (auto _ : state) {
    // One token serves all the requests of a run.
    const std::string token = w.token();
    const std::string base = w.https_base();
    if (run_command(curl + " -o " + reply.string() + " '" + base +
                    "/rest/1.0/file/transaction?token=" + token +
                    "&size=" + std::to_string(kBig) +
                    "&number=" + std::to_string(blocks) + "&ext=bin'") != 0)
      return state.SkipWithError("curl file id failed");
    std::ifstream in(reply);
    const nlohmann::json j =
        read_json(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::string id = j["data"].value("id", "");
    // All the chunks go into a single curl command, so that one process can reuse its connection
    // instead of making a new one for each block.
    std::string cmd = curl + " -o /dev/null";
    for (size_t i = 0; i < blocks; ++i) {
      // The options before --next do not carry over to the next request, so the flags, the
      // certificate and the output are given again for every chunk but the first.
      if (i)
        cmd +=
            " --next -s -f --cacert " + w.cloud().ca_file() + " -o /dev/null";
      // Sequence numbers start at 1: piece 0 is sent as 1 and piece 63 as 64.
      cmd += " -F token=" + token + " -F fileId=" + id +
             " -F sequence=" + std::to_string(i + 1) + " -F 'file=@" +
             pieces[i].string() + ";filename=blk' '" + base +
             "/rest/1.0/file/chunk'";
    }
    if (run_command(cmd) != 0)
      return state.SkipWithError("curl chunks failed");
    // The same path as the file id request, but with POST and the id, which makes it the commit.
    if (run_command(curl + " -o " + reply.string() + " -X POST '" + base +
                    "/rest/1.0/file/transaction?token=" + token +
                    "&fileId=" + id + "'") != 0)
      return state.SkipWithError("curl commit failed");
    std::ifstream done(reply);
    const nlohmann::json c =
        read_json(std::string(std::istreambuf_iterator<char>(done), {}));
    // A reply without a code counts as refused, as the default is -1.
    if (c.value("code", -1) != 0)
      return state.SkipWithError("curl commit refused");
  }
  state.SetBytesProcessed(static_cast<int64_t>(kBig * state.iterations()));
}
BENCHMARK(CurlUpload256MiB)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
