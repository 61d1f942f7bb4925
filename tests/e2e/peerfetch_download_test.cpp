// Downloads through peerfetch.so as its callers run them: the real host
// (surfload.so) with the framework, file-I/O, peer-id and block dispatcher
// plugins, the download service asked for by its service id, and the test
// cloud on loopback serving the file. The task's controller, its HTTP pipes,
// the block dispatcher's ranges and the data file all run for real.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_folder.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/crypto/block_signature.h"
#include "common/dll_factory/host_test_util.h"
#include "interfaces/peerfetch.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "platform/sync/event.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace {

namespace fs = std::filesystem;

// Generous: the machine runs many builds at once, and the tests run under
// the sanitizers.
constexpr auto kLongWait = std::chrono::minutes(10);

std::string pseudo_random_bytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t x = seed;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && i + k < size; ++k)
      out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

std::string content_id_of(const std::string& bytes) {
  content_id_builder builder;
  builder.add(bytes.data(), bytes.size());
  return builder.finish();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ended_events : public platform::com_object_root<IP2spEvents> {
 public:
  HRESULT OnTaskStarted(IP2spTask*) override { return S_OK; }
  HRESULT OnTaskEnded(IP2spTask*, int32_t code) override {
    last_code = code;
    ended.set();
    return S_OK;
  }
  std::atomic<int32_t> last_code{-1};
  platform::event ended{platform::event::manual_reset};
};

class pipe_events : public platform::com_object_root<IP2spTaskEvents> {
 public:
  HRESULT OnPipeAdded(IServerDataPipe*) override {
    ++added;
    return S_OK;
  }
  HRESULT OnPipeRemoved(IServerDataPipe*) override { return S_OK; }
  HRESULT OnSubTaskCreated(ISubTask*) override {
    ++sub_tasks;
    return S_OK;
  }
  HRESULT OnSubTaskRemoved(ISubTask*) override { return S_OK; }
  HRESULT OnFileCreated(int32_t, const char16_t*, uint64_t) override {
    return S_OK;
  }
  HRESULT OnFileSize(uint64_t) override { return S_OK; }
  HRESULT OnReset() override { return S_OK; }
  std::atomic<int> added{0};
  std::atomic<int> sub_tasks{0};
};

class sub_task_pipes : public platform::com_object_root<IP2sSubTaskEvents> {
 public:
  HRESULT OnPipeAdded(IServerDataPipe*) override {
    ++added;
    return S_OK;
  }
  HRESULT OnPipeRemoved(IServerDataPipe*) override { return S_OK; }
  std::atomic<int> added{0};
};

class PeerfetchDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "downloads");
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(dir_, &cloud_));
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    ASSERT_EQ(host_->QueryService(SID_P2sp, service_.put_void()), S_OK);
    events_ = platform::make_com_object<ended_events>();
    ASSERT_EQ(service_->Advise(events_.get()), S_OK);
  }
  void TearDown() override {
    if (service_) {
      service_->Unadvise(events_.get());
      service_.reset();
    }
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }

  // Puts the file where the cloud serves it (GET /dl/<name>).
  void serve(const std::string& name, const std::string& bytes) {
    const fs::path dl = fs::path(cloud_.data_dir()) / "content" / "dl";
    fs::create_directories(dl);
    std::ofstream(dl / name, std::ios::binary) << bytes;
  }

  platform::com_ptr<IP2spTask> create(const std::string& url,
                                      const std::string& content_id,
                                      uint64_t size,
                                      bool continued,
                                      const std::u16string& name = {}) {
    const std::u16string folder = (dir_ / "downloads").u16string() + u"/";
    platform::com_ptr<IP2spTask> task;
    const auto make = continued ? &IP2sp::CreateTaskForFile : &IP2sp::CreateTask;
    EXPECT_EQ((service_.get()->*make)(
                  static_cast<uint32_t>(url.size()), url.data(), 0, nullptr, 0,
                  nullptr, static_cast<uint32_t>(folder.size()), folder.data(),
                  static_cast<uint32_t>(name.size()),
                  name.empty() ? nullptr : name.data(),
                  static_cast<uint32_t>(content_id.size()),
                  content_id.data(), static_cast<uint32_t>(size),
                  static_cast<uint32_t>(size >> 32), task.put()),
              S_OK);
    return task;
  }

  std::string url(bool tls, const std::string& name) const {
    return tls ? "https://127.0.0.1:" + std::to_string(cloud_.https_port()) +
                     "/dl/" + name
               : "http://127.0.0.1:" + std::to_string(cloud_.http_port()) +
                     "/dl/" + name;
  }

  int32_t run_to_end(IP2spTask* task) {
    events_->ended.reset();
    EXPECT_EQ(task->Start(), S_OK);
    EXPECT_TRUE(events_->ended.wait(
        std::chrono::duration_cast<std::chrono::milliseconds>(kLongWait)
            .count()))
        << "the task did not end";
    return events_->last_code;
  }

  static int32_t error_code(IP2spTask* task) {
    int32_t code = 0;
    task->GetErrorCode(&code);
    return code;
  }

  fs::path downloads() const { return dir_ / "downloads"; }

  cloud_testing::test_cloud cloud_;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IP2sp> service_;
  platform::com_ptr<ended_events> events_;
};

TEST_F(PeerfetchDownload, AHundredMebibytesOverSeveralTlsConnections) {
  const std::string bytes = pseudo_random_bytes(100u << 20, 0x9E3779B97F4A7C15);
  serve("big.bin", bytes);
  // Paced answers, as on a real network: at loopback speed one connection
  // may bring the whole file before the dispatcher opens a second.
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/dl/big.bin"},)"
                            R"("action":"throttle","bytes_per_s":4000000,)"
                            R"("times":0})"),
            0)
      << cloud_.last_error();
  platform::com_ptr<IP2spTask> task =
      create(url(true, "big.bin"), content_id_of(bytes), bytes.size(), false);
  ASSERT_TRUE(task);
  auto pipes = platform::make_com_object<pipe_events>();
  ASSERT_EQ(task->Advise(pipes.get()), S_OK);
  EXPECT_EQ(run_to_end(task.get()), 11)
      << "error code " << error_code(task.get()) << ", cloud answers:\n"
      << cloud_.control("GET", "/ctl/log").body.substr(0, 4000);
  EXPECT_GE(pipes->added.load(), 2) << "one connection only";
  EXPECT_GE(cloud_.logged_count("GET", "/dl/big.bin"), 2u);
  const std::string got = read_file(downloads() / "big.bin");
  ASSERT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "the file differs from the served one";
  EXPECT_FALSE(fs::exists(downloads() / "big.bin.qd"));
  // Given its content id, the download keeps its record of the checks
  // beside the file until the owner takes it: the resume check passes for
  // the finished file, for its content id and size only.
  EXPECT_TRUE(fs::exists(downloads() / "big.bin.cfg"));
  {
    const std::u16string at = (downloads() / "big.bin").u16string();
    std::string hex;
    for (unsigned char c : content_id_of(bytes)) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 15];
    }
    EXPECT_EQ(service_->CheckResumeData(static_cast<uint32_t>(at.size()),
                                        at.data(), 40, hex.data(),
                                        static_cast<uint32_t>(bytes.size()),
                                        0),
              S_OK);
    EXPECT_NE(service_->CheckResumeData(static_cast<uint32_t>(at.size()),
                                        at.data(), 40, hex.data(),
                                        static_cast<uint32_t>(bytes.size() - 1),
                                        0),
              S_OK);
  }
  std::string id;
  {
    CStringSetter setter(id);
    EXPECT_EQ(task->GetContentId(&setter), S_OK);
  }
  EXPECT_EQ(id, content_id_of(bytes));
  task->Unadvise(pipes.get());

  // Made again for the finished file (as after a restart before the owner
  // took it), the task completes from the record without a request, and
  // the file is the same.
  const size_t asked = cloud_.logged_count("GET", "/dl/big.bin");
  platform::com_ptr<IP2spTask> again = create(
      url(true, "big.bin"), content_id_of(bytes), bytes.size(), true, u"big.bin");
  ASSERT_TRUE(again);
  EXPECT_EQ(run_to_end(again.get()), 11) << error_code(again.get());
  EXPECT_EQ(cloud_.logged_count("GET", "/dl/big.bin"), asked);
  EXPECT_TRUE(read_file(downloads() / "big.bin") == bytes);
  EXPECT_FALSE(fs::exists(downloads() / "big.bin.qd"));
}

TEST_F(PeerfetchDownload, StoppedAndMadeAgainItResumesFromItsStateFile) {
  const std::string bytes = pseudo_random_bytes(32u << 20, 7);
  serve("resume.bin", bytes);
  // Slow enough to stop well before the end, even on a loaded machine.
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/dl/resume.bin"},)"
                            R"("action":"throttle","bytes_per_s":1048576,)"
                            R"("times":0})"),
            0);
  const std::string id = content_id_of(bytes);
  {
    platform::com_ptr<IP2spTask> task =
        create(url(false, "resume.bin"), id, bytes.size(), false,
               u"resume.bin");
    ASSERT_TRUE(task);
    events_->ended.reset();
    ASSERT_EQ(task->Start(), S_OK);
    // Wait until a good part is on disk (bounded).
    const auto until = std::chrono::steady_clock::now() + kLongWait;
    uint64_t present = 0;
    while (std::chrono::steady_clock::now() < until) {
      p2sp_task_info_record info{};
      ASSERT_EQ(task->GetInfo(&info), S_OK);
      present = info.present_bytes;
      if (present >= (4u << 20))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(present, 4u << 20);
    // The running download's state file follows what arrives (the task's
    // timer saves it), not only its stop: it changes while bytes come.
    const fs::path state = downloads() / "resume.bin.cfg";
    const std::string seen = read_file(state);
    bool followed = false;
    while (!followed && std::chrono::steady_clock::now() < until) {
      const std::string now = read_file(state);
      followed = !now.empty() && now != seen;
      if (!followed)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(followed) << "the state file was not saved while running";
    ASSERT_EQ(task->Stop(), S_OK);
    EXPECT_TRUE(events_->ended.wait(60000));
    EXPECT_EQ(events_->last_code, 10);
  }
  ASSERT_TRUE(fs::exists(downloads() / "resume.bin.cfg"));
  ASSERT_TRUE(fs::exists(downloads() / "resume.bin.qd"));
  EXPECT_FALSE(fs::exists(downloads() / "resume.bin"));
  ASSERT_TRUE(cloud_.clear_rules());
  // The state file names the content it holds part of: the check a caller
  // makes before continuing finds it the same content and size, and
  // another content or size not.
  {
    const std::u16string saved = (downloads() / "resume.bin").u16string();
    // As a caller names it: 40 hexadecimal digits.
    ASSERT_EQ(id.size(), 20u);
    std::string hex;
    for (unsigned char c : id) {
      const char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    std::string other = hex;
    other[0] = other[0] == '0' ? '1' : '0';
    const struct {
      const std::string* content;
      uint64_t size;
      HRESULT expected;
    } checks[] = {
        {&hex, bytes.size(), S_OK},
        {&other, bytes.size(), 1},
        {&hex, bytes.size() + 1, 1},
    };
    for (const auto& c : checks)
      EXPECT_EQ(service_->CheckResumeData(
                    static_cast<uint32_t>(saved.size()), saved.data(),
                    static_cast<uint32_t>(c.content->size()),
                    c.content->data(), static_cast<uint32_t>(c.size),
                    static_cast<uint32_t>(c.size >> 32)),
                c.expected)
          << *c.content << " " << c.size;
  }

  platform::com_ptr<IP2spTask> again =
      create(url(false, "resume.bin"), id, bytes.size(), true, u"resume.bin");
  ASSERT_TRUE(again);
  // What the first run put on disk is known again before the start.
  p2sp_task_info_record restored{};
  ASSERT_EQ(again->GetInfo(&restored), S_OK);
  const uint64_t present_again = restored.present_bytes;  // packed record
  EXPECT_GE(present_again, 4u << 20);
  EXPECT_LT(present_again, bytes.size());
  EXPECT_EQ(run_to_end(again.get()), 11) << error_code(again.get());
  const std::string got = read_file(downloads() / "resume.bin");
  ASSERT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(fs::exists(downloads() / "resume.bin.cfg"))
      << "kept until the owner takes the file";
  p2sp_origin_totals_record totals{};
  ASSERT_EQ(again->GetOriginTotals(&totals), S_OK);
  EXPECT_GT(totals.origin_received, 0u);
}

TEST_F(PeerfetchDownload, AFileThatIsNotTheExpectedOneIsNotPlaced) {
  const std::string bytes = pseudo_random_bytes(6u << 20, 3);
  serve("other.bin", bytes);
  const std::string wrong(20, '\x5A');
  platform::com_ptr<IP2spTask> task =
      create(url(false, "other.bin"), wrong, bytes.size(), false);
  ASSERT_TRUE(task);
  EXPECT_EQ(run_to_end(task.get()), 12);
  int32_t code = 0;
  EXPECT_EQ(task->GetErrorCode(&code), S_OK);
  EXPECT_EQ(code, 10002);
  EXPECT_FALSE(fs::exists(downloads() / "other.bin"));
  EXPECT_FALSE(fs::exists(downloads() / "other.bin.qd"));
  EXPECT_FALSE(fs::exists(downloads() / "other.bin.cfg"));
}

// The served file is not the size the task was given: the answer fails
// (it is not resized to), the task ends with 12 and error kind 7, and the
// download's own files go.
TEST_F(PeerfetchDownload, AnswerOfAnotherSizeFailsTheTask) {
  const std::string bytes = pseudo_random_bytes(1u << 20, 5);
  serve("sized.bin", bytes);
  platform::com_ptr<IP2spTask> task =
      create(url(false, "sized.bin"), "", bytes.size() + 1, false);
  ASSERT_TRUE(task);
  EXPECT_EQ(run_to_end(task.get()), 12);
  EXPECT_EQ(error_code(task.get()), 7);
  EXPECT_FALSE(fs::exists(downloads() / "sized.bin"));
  EXPECT_FALSE(fs::exists(downloads() / "sized.bin.qd"));
  EXPECT_FALSE(fs::exists(downloads() / "sized.bin.cfg"));
}

// A server added to a running task (AddSourceUrl) downloads through the
// task's sub-task: its pipes report there, are accepted by their size and
// write into the same file. The origin is slowed down so that the added
// server has a share to fetch.
TEST_F(PeerfetchDownload, AnAddedServerDeliversThroughTheSubTask) {
  const std::string bytes = pseudo_random_bytes(24u << 20, 11);
  serve("shared.bin", bytes);
  serve("shared-mirror.bin", bytes);
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/dl/shared.bin"},)"
                            R"("action":"throttle","bytes_per_s":262144,)"
                            R"("times":0})"),
            0);
  platform::com_ptr<IP2spTask> task =
      create(url(true, "shared.bin"), content_id_of(bytes), bytes.size(),
             false);
  ASSERT_TRUE(task);
  auto task_pipes = platform::make_com_object<pipe_events>();
  ASSERT_EQ(task->Advise(task_pipes.get()), S_OK);
  events_->ended.reset();
  ASSERT_EQ(task->Start(), S_OK);
  const std::string mirror = url(false, "shared-mirror.bin");
  ASSERT_EQ(task->AddSourceUrl(static_cast<int32_t>(mirror.size()),
                               mirror.data(), 0),
            S_OK);
  // The request travels to the frame thread as a message of its own.
  platform::com_ptr<IP2sSubTask> sub_task;
  const auto until = std::chrono::steady_clock::now() + kLongWait;
  while (!sub_task && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(task->GetSubTask(sub_task.put()), S_OK);
    if (!sub_task)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(sub_task) << "no sub-task for the added server";
  auto mirror_pipes = platform::make_com_object<sub_task_pipes>();
  ASSERT_EQ(sub_task->Advise(mirror_pipes.get()), S_OK);
  EXPECT_EQ(task_pipes->sub_tasks.load(), 1);

  ASSERT_TRUE(events_->ended.wait(
      std::chrono::duration_cast<std::chrono::milliseconds>(kLongWait)
          .count()))
      << "the task did not end";
  EXPECT_EQ(events_->last_code, 11)
      << "error code " << error_code(task.get()) << ", cloud answers:\n"
      << cloud_.control("GET", "/ctl/log").body.substr(0, 4000);
  const std::string got = read_file(downloads() / "shared.bin");
  ASSERT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "the file differs from the served one";
  EXPECT_GE(cloud_.logged_count("GET", "/dl/shared-mirror.bin"), 1u);
  EXPECT_GE(mirror_pipes->added.load(), 1) << "no pipe of the added server";
  p2sp_origin_totals_record totals{};
  ASSERT_EQ(task->GetOriginTotals(&totals), S_OK);
  EXPECT_GT(totals.servers_received, 0u) << "the added server sent nothing";
  EXPECT_GE(totals.origin_received + totals.servers_received, bytes.size());
  sub_task->Unadvise(mirror_pipes.get());
  task->Unadvise(task_pipes.get());
}

// A server that answers every ranged request with a 206 for a range that
// starts elsewhere (16 bytes later than asked). The first such answer is
// asked again without relying on ranges; the next ones count against the
// source, which is asked again only after a growing pause, as after any
// other refused answer (a 503 source sees about fifteen requests in the
// hundred seconds before the task's stall watchdog ends it), never again
// at once: before, such a source was asked about 120 times a second.
class misplaced_range_server {
 public:
  explicit misplaced_range_server(uint64_t size) : size_(size) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~misplaced_range_server() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      answer(c);
      ::close(c);
    }
  }
  // One request per connection; the answer's range starts 16 bytes after
  // the asked one (or at 16 when no range was asked).
  void answer(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0)
        return;
      head.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    uint64_t start = 0;
    const size_t at = head.find("Range: bytes=");
    if (at != std::string::npos)
      start = std::strtoull(head.c_str() + at + 13, nullptr, 10);
    const uint64_t from = std::min(start + 16, size_ - 1);
    const uint64_t length = std::min<uint64_t>(size_ - from, 1024);
    const std::string reply =
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
        std::to_string(from) + "-" + std::to_string(from + length - 1) + "/" +
        std::to_string(size_) + "\r\nContent-Length: " +
        std::to_string(length) + "\r\nConnection: close\r\n\r\n" +
        std::string(length, 'x');
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent,
                               MSG_NOSIGNAL);
      if (n <= 0)
        return;
      sent += static_cast<size_t>(n);
    }
  }

  const uint64_t size_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(PeerfetchDownload, ASourceAnsweringAnotherRangeIsAskedAgainOnlyAfterPauses) {
  constexpr uint64_t kSize = 256u << 10;
  misplaced_range_server server(kSize);
  ASSERT_NE(server.port(), 0);
  platform::com_ptr<IP2spTask> task = create(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", "",
      kSize, false, u"misplaced.bin");
  ASSERT_TRUE(task);
  events_->ended.reset();
  ASSERT_EQ(task->Start(), S_OK);
  // The first answer and the one asked without ranges.
  const auto until = std::chrono::steady_clock::now() + kLongWait;
  while (server.requests() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(server.requests(), 2);
  // Three seconds more: a load on the machine can only lower the count.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LT(server.requests(), 30) << "the source is asked again at once";
  EXPECT_FALSE(events_->ended.wait(0)) << "ended " << events_->last_code;
  ASSERT_EQ(task->Stop(), S_OK);
  EXPECT_TRUE(events_->ended.wait(60000));
  EXPECT_FALSE(fs::exists(downloads() / "misplaced.bin"));
}

}  // namespace
