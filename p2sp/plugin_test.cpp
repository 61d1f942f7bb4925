// The download manager's plugin entry over a test host, and its download
// service on a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "common/utils/charset.h"
#include "p2sp/CP2spDownload.h"
#include "p2sp/CP2spTask.h"
#include "p2sp/cfgfile_manager.h"
#include "p2sp/file_io_system.h"
#include "p2sp/plugin_services.h"
#include "p2sp/plugin_test_util.h"
#include "p2sp/socket_manager.h"
#include "p2sp/speed_limit_adapter.h"
#include "platform/fs/test_folder_test_util.h"

namespace p2sp {

namespace {

namespace fs = std::filesystem;
using plugin_test::plugin_fixture;

// Writes each event as a line of text, so one comparison covers order, count and end code. A null
// task at the start reads "started null" and fails it.
class recording_events : public platform::com_object_root<IP2spEvents> {
 public:
  HRESULT OnTaskStarted(IP2spTask* task) override {
    log.push_back(task ? "started" : "started null");
    return S_OK;
  }
  HRESULT OnTaskEnded(IP2spTask*, int32_t code) override {
    log.push_back("ended " + std::to_string(code));
    return S_OK;
  }
  std::vector<std::string> log;
};

// One null pointer is enough for false. Its negation therefore cannot prove a teardown, as it
// would hold with six of the seven still up; the checks after Uninit join the pointers with ||
// instead.
bool environment_alive() {
  return plugin_services::frame() && plugin_services::host() &&
         file_io_system::instance() && socket_manager::instance() &&
         speed_limit_adapter::instance() && download_plugin() &&
         dll_factory::setting::GetInstance();
}

TEST(PeerfetchEntryTest, InitBuildsTheEnvironmentAndUninitTakesItDown) {
  plugin_fixture env;
  EXPECT_TRUE(environment_alive());
  EXPECT_EQ(download_plugin(), env.entry.get());
  // One Init takes exactly one count, so the single Uninit below brings it back to 0.
  EXPECT_EQ(socket_manager::use_count(), 1);
  EXPECT_EQ(dll_factory::peer_id_text_get(), "A1B2");
  EXPECT_EQ(socket_manager::instance()->find({"host", 80}), nullptr);
  EXPECT_EQ(env.entry->CanUnload(), S_FALSE);
  // Held past Uninit: this reference keeps the service object alive for the calls after the
  // teardown and for the address comparison at the end.
  platform::com_ptr<IP2sp> service = env.service();
  ASSERT_TRUE(service);

  ASSERT_EQ(env.entry->Uninit(), S_OK);
  EXPECT_FALSE(env.service()) << "IP2sp is unregistered";
  EXPECT_FALSE(plugin_services::frame() || plugin_services::host() ||
               file_io_system::instance() || socket_manager::instance() ||
               speed_limit_adapter::instance() || download_plugin() ||
               dll_factory::setting::GetInstance());
  EXPECT_EQ(socket_manager::use_count(), 0);

  // A caller that still holds the service meets a live object.
  auto sink = platform::make_com_object<recording_events>();
  EXPECT_EQ(service->Advise(sink.get()), S_OK);
  EXPECT_EQ(service->Unadvise(sink.get()), S_OK);

  // Init again builds a fresh environment and a new service.
  ASSERT_EQ(env.entry->Init(env.host.get()), S_OK);
  EXPECT_TRUE(environment_alive());
  platform::com_ptr<IP2sp> again = env.service();
  ASSERT_TRUE(again);
  // The old service is still referenced here, so its address cannot have been reused and a
  // different pointer does mean a new object.
  EXPECT_NE(again.get(), service.get());
}

TEST(PeerfetchEntryTest, InitFailsCleanlyWithoutARequiredService) {
  const GUID required[] = {SID_AsynFrame, SID_Setting, SID_FileIoSystem};
  for (const GUID& missing : required) {
    // false leaves Init to the test, so the host can lose a service before the plugin asks for it.
    plugin_fixture env(false);
    env.host->withdraw(missing);
    EXPECT_EQ(env.entry->Init(env.host.get()), E_FAIL);
    EXPECT_FALSE(env.service()) << "nothing registered";
    EXPECT_FALSE(plugin_services::frame() || file_io_system::instance() ||
                 socket_manager::instance() || download_plugin());
  }
}

// The peer id is optional, unlike the three services above: Init succeeds without it and the
// service is still registered.
TEST(PeerfetchEntryTest, WithoutAPeerIdTheTextIsEmpty) {
  plugin_fixture env(false);
  env.host->withdraw(SID_DownloadLibPeerId);
  ASSERT_EQ(env.entry->Init(env.host.get()), S_OK);
  EXPECT_EQ(dll_factory::peer_id_text_get(), "");
  EXPECT_TRUE(env.service());
}

// Runs without a plugin, so the count has to start at 0, which needs earlier tests to have given
// back what they acquired. Two acquires make 2; the first release leaves 1 and the same object,
// the second reaches 0 and clears the instance.
TEST(PeerfetchEntryTest, SocketManagerIsCountedAcrossAcquires) {
  socket_manager::acquire();
  socket_manager::acquire();
  socket_manager* first = socket_manager::instance();
  socket_manager::release_instance();
  EXPECT_EQ(socket_manager::instance(), first);
  socket_manager::release_instance();
  EXPECT_EQ(socket_manager::instance(), nullptr);
  socket_manager::release_instance();  // one too many changes nothing
  EXPECT_EQ(socket_manager::use_count(), 0);
}

// ---------------------------------------------------------------------------
// The download service

class DownloadServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    service_ = env_.service();
    ASSERT_TRUE(service_);
  }

  // Passes zeros for the parameters these tests do not vary. With a task pointer the caller
  // receives the new reference; without one, made releases the task on return.
  HRESULT create(const std::string& url,
                 const std::u16string& folder,
                 const std::u16string& name,
                 const std::string& referrer = "",
                 IP2spTask** task = nullptr) {
    platform::com_ptr<IP2spTask> made;
    const HRESULT hr = service_->CreateTask(
        static_cast<uint32_t>(url.size()), url.data(),
        static_cast<uint32_t>(referrer.size()), referrer.data(), 0, nullptr,
        static_cast<uint32_t>(folder.size()), folder.data(),
        static_cast<uint32_t>(name.size()), name.data(), 0, nullptr, 0, 0,
        made.put());
    if (task)
      *task = made.detach();
    return hr;
  }
  std::u16string path(const std::string& name) {
    return (dir_ / name).u16string();
  }
  // Opening the stream truncates, so a second write to a name replaces the old content. The stream
  // is a temporary, so the file is flushed and closed when the statement ends.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // A ".cfg" for the download at `name` with this content id and size.
  void write_cfg(const std::string& name,
                 const std::string& gcid,
                 uint64_t size) {
    // The whole file counts as still to be fetched: size 5000 gives one range from 0 with length
    // 5000.
    range_queue undownloaded;
    undownloaded.add_range({0, size});
    ASSERT_EQ(write_cfg_file(gcid, path(name + ".cfg"), size, data_blocks(),
                             undownloaded, range_queue()),
              0);
  }
  // Passes the size as two 32-bit halves, the low one first: 5000 + 2^32 goes out as 5000 and 1.
  // An empty id becomes length 0 with a null pointer.
  HRESULT check(const std::string& name, const std::string& id, uint64_t size) {
    const std::u16string p = path(name);
    return service_->CheckResumeData(
        static_cast<uint32_t>(p.size()), p.data(),
        static_cast<uint32_t>(id.size()), id.empty() ? nullptr : id.data(),
        static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
  }

  // Declared first, so destroyed last: service_ lets go of its reference before the fixture itself
  // is destroyed.
  plugin_fixture env_;
  fs::path dir_;
  platform::com_ptr<IP2sp> service_;
};

// The scheme is matched without regard to case, an unusable referrer does not stop the task, and
// an empty folder answers E_INVALIDARG where a bad URL answers E_FAIL.
TEST_F(DownloadServiceTest, CreateTaskChecksTheOriginAndTheFolder) {
  const std::u16string folder = u"/tmp/";
  const struct {
    const char* url;
    std::u16string folder;
    const char* referrer;
    HRESULT expected;
  } cases[] = {
      {"ftp://127.0.0.1/a.zip", folder, "", E_FAIL},
      {"not a url", folder, "", E_FAIL},
      {"HTTPS://127.0.0.1/a.zip", folder, "", S_OK},
      {"http://127.0.0.1/a.zip", folder, "no url at all", S_OK},
      {"http://127.0.0.1/a.zip", u"", "", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    platform::com_ptr<IP2spTask> task;
    EXPECT_EQ(create(c.url, c.folder, u"x", c.referrer, task.put()), c.expected)
        << c.url;
    EXPECT_EQ(task.get() != nullptr, c.expected == S_OK) << c.url;
  }
  platform::com_ptr<IP2spTask> null_out;
  // The URL and folder are empty as well, so E_POINTER shows that the missing out pointer takes
  // precedence over the other arguments.
  EXPECT_EQ(service_->CreateTask(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                 0, nullptr, 0, nullptr, 0, 0, nullptr),
            E_POINTER);
}

TEST_F(DownloadServiceTest, QueryAndCheckTheSavedDownload) {
  // The stored id is twenty raw bytes, while callers pass forty hex digits. Character 0 is 30 and
  // j is 6a, so hex_match spells this id; hex_lower ends in 69 instead of 6a and differs in the
  // last byte alone.
  const std::string gcid("0123456789abcdefghij", 20);
  const std::string hex_lower = "3031323334353637383961626364656667686969";
  const std::string hex_match = "303132333435363738396162636465666768696a";
  write_cfg("f.bin", gcid, 5000);
  const std::u16string p = path("f.bin");
  const uint32_t n = static_cast<uint32_t>(p.size());
  EXPECT_EQ(service_->QueryDownload(n, p.data()), 1) << "no .qd yet";
  EXPECT_EQ(check("f.bin", hex_match, 5000), 1);
  // An empty file is enough: the answer changes because the .qd exists, not because of what it
  // holds.
  write("f.bin.qd", "");
  EXPECT_EQ(service_->QueryDownload(n, p.data()), S_OK);
  EXPECT_EQ(service_->QueryDownload(0, p.data()), E_INVALIDARG);
  EXPECT_EQ(service_->QueryDownload(n, nullptr), E_INVALIDARG);

  const struct {
    std::string id;
    uint64_t size;
    HRESULT expected;
  } cases[] = {
      {hex_match, 5000, S_OK},  // lower-case hex names the stored id
      {hex_lower, 5000, 1},     // another id
      {hex_lower.substr(0, 39), 5000, S_OK},  // 39 digits: no id test
      {"", 5000, S_OK},
      {hex_match, 0, S_OK},  // size 0: no size test
      {hex_match, 5001, 1},
      {hex_match, 5000 + (uint64_t(1) << 32), 1},  // the high half differs
  };
  for (const auto& c : cases)
    EXPECT_EQ(check("f.bin", c.id, c.size), c.expected)
        << c.id << " " << c.size;

  // A finished download whose ".cfg" was kept: the file under its own name
  // stands for the ".qd" when it has the recorded size.
  write_cfg("g.bin", gcid, 5000);
  const std::u16string g = path("g.bin");
  const uint32_t gn = static_cast<uint32_t>(g.size());
  // One byte short of the recorded 5000, so the file does not count as the finished download; the
  // full-length rewrite below flips both answers.
  write("g.bin", std::string(4999, 'g'));
  EXPECT_EQ(service_->QueryDownload(gn, g.data()), 1) << "not its size";
  EXPECT_EQ(check("g.bin", hex_match, 5000), 1);
  write("g.bin", std::string(5000, 'g'));
  EXPECT_EQ(service_->QueryDownload(gn, g.data()), S_OK);
  EXPECT_EQ(check("g.bin", hex_match, 5000), S_OK);
  EXPECT_EQ(check("g.bin", hex_lower, 5000), 1) << "another content";
  EXPECT_EQ(check("g.bin", hex_match, 5001), 1) << "another size";

  // An unreadable state file is an error, not an answer.
  write("f.bin.cfg", "garbage");
  EXPECT_EQ(check("f.bin", hex_match, 5000), E_FAIL);
  EXPECT_EQ(service_->QueryDownload(n, p.data()), E_FAIL);
  EXPECT_EQ(service_->CheckResumeData(0, p.data(), 0, nullptr, 0, 0),
            E_INVALIDARG);
}

TEST_F(DownloadServiceTest, DeleteDownloadFilesRemovesWhatExists) {
  write("only.bin.qd", "partial");
  const std::u16string p = path("only.bin");
  EXPECT_EQ(
      service_->DeleteDownloadFiles(static_cast<uint32_t>(p.size()), p.data()),
      S_OK);
  EXPECT_FALSE(fs::exists(dir_ / "only.bin.qd"));

  write("all.bin", "done");
  write("all.bin.qd", "partial");
  write("all.bin.cfg", "state");
  const std::u16string all = path("all.bin");
  EXPECT_EQ(service_->DeleteDownloadFiles(static_cast<uint32_t>(all.size()),
                                          all.data()),
            S_OK);
  // The folder was fresh, so empty means that this call removed the file, its .qd and its .cfg,
  // and that the earlier call left nothing either.
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(service_->DeleteDownloadFiles(0, all.data()), E_INVALIDARG);

  // A path that cannot be deleted (a folder that is not empty) fails the
  // call and leaves the later files alone.
  fs::create_directories(dir_ / "busy.bin.cfg" / "inside");
  // The survival of this file shows the order: the .cfg path is tried before the .qd, and the
  // failure there ends the call.
  write("busy.bin.qd", "partial");
  const std::u16string busy = path("busy.bin");
  EXPECT_EQ(service_->DeleteDownloadFiles(static_cast<uint32_t>(busy.size()),
                                          busy.data()),
            E_FAIL);
  EXPECT_TRUE(fs::exists(dir_ / "busy.bin.qd"));
}

TEST_F(DownloadServiceTest, CreateTaskForFileNeedsBothSideFiles) {
  const std::string url = "http://127.0.0.1/c.bin";
  const std::u16string folder = dir_.u16string() + u"/";
  const std::u16string name = u"c.bin";
  auto create_for_file = [&](IP2spTask** task) {
    return service_->CreateTaskForFile(
        static_cast<uint32_t>(url.size()), url.data(), 0, nullptr, 0, nullptr,
        static_cast<uint32_t>(folder.size()), folder.data(),
        static_cast<uint32_t>(name.size()), name.data(), 0, nullptr, 0, 0,
        task);
  };
  write_cfg("c.bin", "", 100);
  platform::com_ptr<IP2spTask> task;
  EXPECT_EQ(create_for_file(task.put()), E_FAIL) << "the .qd is missing";
  EXPECT_FALSE(task);
  write("c.bin.qd", "");
  ASSERT_EQ(create_for_file(task.put()), S_OK);
  // The cast relies on the service making its tasks as CP2spTask; another class behind the
  // interface would make the reads below undefined.
  auto* made = static_cast<CP2spTask*>(task.get());
  EXPECT_EQ(made->parameters().is_continued_task, 1);
  EXPECT_EQ(made->status().file.file_exists, 1);
}

TEST_F(DownloadServiceTest, SinksHearTaskEventsOnceEach) {
  auto sink = platform::make_com_object<recording_events>();
  auto other = platform::make_com_object<recording_events>();
  EXPECT_EQ(service_->Advise(sink.get()), S_OK);
  // The refused second Advise must not add an entry, or the log below would show each event twice.
  EXPECT_EQ(service_->Advise(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(service_->Advise(other.get()), S_OK);
  platform::com_ptr<IP2spTask> task;
  ASSERT_EQ(create("http://127.0.0.1/a", u"/tmp/", u"a", "", task.put()), S_OK);
  auto* made = static_cast<CP2spTask*>(task.get());
  made->notify_started();
  made->notify_ended(kP2spTaskCompleted);
  EXPECT_EQ(sink->log, (std::vector<std::string>{"started", "ended 11"}));
  EXPECT_EQ(other->log, sink->log);
  EXPECT_EQ(service_->Unadvise(sink.get()), S_OK);
  EXPECT_EQ(service_->Unadvise(sink.get()), E_UNEXPECTED);
  // Of the two sinks just other is still advised, so its log grows to three lines while that of
  // sink stays at two.
  made->notify_ended(kP2spTaskStopped);
  EXPECT_EQ(sink->log.size(), 2u);
  EXPECT_EQ(other->log.back(), "ended 10");
  EXPECT_EQ(service_->Unadvise(other.get()), S_OK);
}

// Lets go of everything but the task, in order: the sink, the test's service reference, then the
// environment. The event raised afterwards has to pass through the service that the task keeps
// alive.
TEST_F(DownloadServiceTest, ATaskOutlivesThePluginsStop) {
  auto sink = platform::make_com_object<recording_events>();
  ASSERT_EQ(service_->Advise(sink.get()), S_OK);
  platform::com_ptr<IP2spTask> task;
  ASSERT_EQ(create("http://127.0.0.1/a", u"/tmp/", u"a", "", task.put()), S_OK);
  service_->Unadvise(sink.get());
  service_.reset();
  ASSERT_EQ(env_.entry->Uninit(), S_OK);
  // The task still holds the service: its events go to a live object.
  static_cast<CP2spTask*>(task.get())->notify_started();
  EXPECT_TRUE(sink->log.empty());
}

}  // namespace

}  // namespace p2sp
