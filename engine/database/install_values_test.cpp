/*
 * Checks the install-value readers against a redirected registry, the database corruption hook,
 * and the way both speed limits reach their targets. The upload case uses a recording object, the
 * download cases a real host loaded from its modules. The corruption handler, upload limit, plugin
 * host and client frame are process-wide, so each test that sets one puts null back; the calls
 * made with nothing set depend on that. Tests that load the host release their pointers before
 * shutting it down and unloading it.
 */
#include "engine/database/install_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/dll_factory/host_test_util.h"
#include "common/sqlite/StoreSqlite.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/database/database_error.h"
#include "engine/database/engine_constants.h"
#include "engine/download/download_speed_limit.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
constexpr auto kHklm = platform::registry_hive::local_machine;

// Hives of their own for each case: the registry lives in the user's
// configuration folder.
void use_fresh_registry(const fs::path& dir) {
  fs::create_directories(dir);
  // The last argument overwrites the previous case's folder; the variable stays set after the
  // test.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
}

// One install key: absent, present without the value, or with it.
struct key_state {
  bool present = false;
  std::optional<std::string> value;
};

void make_key(const char* path, const key_state& k, const char* name) {
  if (!k.present)
    return;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(platform::registry_create_key(kHklm, path));
  if (k.value) {
    ASSERT_TRUE(platform::registry_set_string(kHklm, path, name, *k.value));
  }
}

TEST(InstallValues, ChannelAndVersionTable) {
  const fs::path base = fresh_test_folder();
  // The two lengths on either side of the reader's 64-byte capacity.
  const std::string v63(63, '7'), v64(64, '8');
  const key_state none, empty{true, std::nullopt};
  struct {
    const char* what;
    key_state first, wow64;
    std::string channel;
  } cases[] = {
      {"neither key", none, none, "10001"},
      {"key without value", empty, none, ""},
      {"key with value", {true, "10086"}, none, "10086"},
      {"only the twin", none, {true, "20000"}, "20000"},
      {"first key wins even without value", empty, {true, "20000"}, ""},
      {"both with values", {true, "1"}, {true, "2"}, "1"},
      {"63 bytes", {true, v63}, none, v63},
      {"64 bytes", {true, v64}, none, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter moves twice per case, so the first case uses folders 0 and 1 and the second 2
    // and 3. No key made for "Channel" is there when "Version" is read.
    use_fresh_registry(base / std::to_string(n++));
    make_key(channel_registry_key, c.first, "Channel");
    make_key(channel_registry_key_wow64, c.wow64, "Channel");
    EXPECT_EQ(read_channel_from_registry(), c.channel);

    // "Version" reads through the same keys; only the default differs.
    use_fresh_registry(base / std::to_string(n++));
    make_key(channel_registry_key, c.first, "Version");
    make_key(channel_registry_key_wow64, c.wow64, "Version");
    // "10001" marks the row where no key exists, and "Version" has no default, so that row expects
    // an empty text. A row storing "10001" as a real value would be misjudged here.
    EXPECT_EQ(read_install_registry_value("Version"),
              c.channel == "10001" ? "" : c.channel);
    EXPECT_EQ(read_install_registry_value(""), "");
  }
}

// At namespace scope, so the handler lambda can count without a capture.
int g_corrupt_reports = 0;

TEST(DatabaseErrorHook, ReportsReachTheNamedReceiver) {
  DatabaseError sink;
  sink.report_database_corrupt();  // nobody named yet: nothing happens
  set_database_corrupt_handler([] { ++g_corrupt_reports; });
  sink.report_database_corrupt();
  // One, not two: the report made before the handler was named is not delivered later.
  EXPECT_EQ(g_corrupt_reports, 1);
  set_database_corrupt_handler(nullptr);
}

// Keeps every limit it is given, in order, so a test can check both the values and the number of
// calls. The methods the upload path does not need answer E_NOTIMPL.
class recording_limit : public platform::com_object_root<ISpeedLimit> {
 public:
  HRESULT SetLimit(uint32_t v) override {
    limits.push_back(v);
    return S_OK;
  }
  HRESULT GetLimit(uint32_t* v) override {
    *v = limits.empty() ? 0 : limits.back();
    return S_OK;
  }
  HRESULT Request(uint32_t, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT Report(uint32_t) override { return E_NOTIMPL; }
  HRESULT GetSpeed(uint32_t*) override { return E_NOTIMPL; }
  HRESULT SetParent(ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOTIMPL; }

  std::vector<uint32_t> limits;
};

TEST(SpeedLimits, UploadLimitGoesToTheEngineLimit) {
  set_upload_speed_limit(10240);  // no engine limit yet: nothing happens
  auto limit = platform::make_com_object<recording_limit>();
  frame_client::set_process_upload_speed_limit(limit.get());
  set_upload_speed_limit(10240);
  set_upload_speed_limit(0xFFFFFFFF);
  frame_client::set_process_upload_speed_limit(nullptr);
  // Three calls but two entries: the first came before the limit was named. 0xFFFFFFFF arrives
  // unchanged.
  EXPECT_EQ(limit->limits, (std::vector<uint32_t>{10240, 0xFFFFFFFF}));
}

// The download limit goes to the real host's global download speed limit.
TEST(SpeedLimits, DownloadLimitGoesToTheHostsGlobalLimit) {
  set_download_speed_limit(20480);  // no host yet: nothing happens

  const fs::path dir = fresh_test_folder();
  fs::create_directories(dir / "base");
  // ZEMBRA_BIN_DIR must name the folder that holds the two modules linked below.
  const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
  fs::create_symlink(bin / "surfload.so", dir / "surfload.so");
  fs::create_symlink(bin / "framework.so", dir / "framework.so");
  platform::module_handle module = nullptr;
  platform::com_ptr<IDownloadLib> host;
  // Stops the test if an assertion inside start_host fails, before the host pointer is used.
  ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir, &module, &host));

  set_engine_plugin_host(host.get());
  platform::com_ptr<ISpeedLimit> global;
  ASSERT_EQ(host->QueryService(SID_GlobalDownloadSpeedLimit, global.put_void()),
            S_OK);
  // Read back through a pointer the test fetched itself. The finite value after 0xFFFFFFFF shows
  // that a limit can be set again after unlimited.
  for (uint32_t v : {20480u, 0xFFFFFFFFu, 1048576u}) {
    set_download_speed_limit(v);
    uint32_t got = 0;
    ASSERT_EQ(global->GetLimit(&got), S_OK);
    EXPECT_EQ(got, v);
  }
  // These objects come from the loaded modules, so they are released by hand here; left to the end
  // of the scope, they would be released after free_module.
  global.reset();
  set_engine_plugin_host(nullptr);
  EXPECT_EQ(get_engine_plugin_host(), nullptr);
  host->Uninit();
  host.reset();
  platform::free_module(module);
}

// The meter of the engine's small-file download connections: a private
// limit of the frame whose grants the host's global download limit holds.
// A limited CSpeedLimit grants at most half its limit per quarter second;
// unlimited, the whole request. Without a host the meter stands alone.
TEST(SpeedLimits, ASmallDownloadsMeterDrawsOnTheHostsGlobalLimit) {
  const fs::path dir = fresh_test_folder();
  fs::create_directories(dir / "base");
  const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
  fs::create_symlink(bin / "surfload.so", dir / "surfload.so");
  fs::create_symlink(bin / "framework.so", dir / "framework.so");
  platform::module_handle module = nullptr;
  platform::com_ptr<IDownloadLib> host;
  ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir, &module, &host));
  platform::com_ptr<IAsynFrame> frame;
  ASSERT_EQ(host->QueryService(SID_AsynFrame, frame.put_void()), S_OK);
  // Set before the meters are built, as their private limits come from this frame.
  frame_client::set_client_frame_for_testing(frame.get());
  platform::com_ptr<ISpeedLimit> global;
  ASSERT_EQ(host->QueryService(SID_GlobalDownloadSpeedLimit, global.put_void()),
            S_OK);
  constexpr uint32_t kWanted = 1024 * 1024;
  // A baseline, so adapters already alive in the process do not upset the counts.
  const long before = download_speed_limit_adapter::live_count();

  set_engine_plugin_host(host.get());
  {
    // The inner scope destroys the meter before the live count is checked again and before the
    // host is taken away.
    download_speed_limit_adapter meter;
    EXPECT_EQ(download_speed_limit_adapter::live_count(), before + 1);
    ASSERT_NE(meter.limit(), nullptr);
    platform::com_ptr<ISpeedLimit> parent;
    ASSERT_EQ(meter.limit()->GetParent(parent.put()), S_OK);
    // The same object, not merely an equal limit, so a later SetLimit on the global one reaches
    // the meter.
    EXPECT_EQ(parent.get(), global.get());

    ASSERT_EQ(global->SetLimit(8192), S_OK);
    uint32_t granted = 0, wait_ms = 0;
    ASSERT_EQ(meter.request(kWanted, &granted, &wait_ms), S_OK);
    // At most 4096 of the 1048576 bytes asked for. The meter's own limit is not set here, so the
    // cut comes from its parent.
    EXPECT_LE(granted, 8192u / 2) << "the global limit holds the grant";
    ASSERT_EQ(global->SetLimit(0xFFFFFFFF), S_OK);
    ASSERT_EQ(meter.request(kWanted, &granted, &wait_ms), S_OK);
    EXPECT_EQ(granted, kWanted);
    EXPECT_EQ(meter.release(granted), S_OK);
  }
  EXPECT_EQ(download_speed_limit_adapter::live_count(), before);

  set_engine_plugin_host(nullptr);
  // Lowered again on purpose: if the next meter were still tied to the global limit, it would get
  // at most 4096 bytes, so the full grant below proves it stands alone.
  ASSERT_EQ(global->SetLimit(8192), S_OK);
  {
    download_speed_limit_adapter alone;
    ASSERT_NE(alone.limit(), nullptr);
    platform::com_ptr<ISpeedLimit> parent;
    // Having no parent is reported as an error code, not as S_OK with a null pointer.
    EXPECT_EQ(alone.limit()->GetParent(parent.put()), E_NOINTERFACE);
    uint32_t granted = 0, wait_ms = 0;
    ASSERT_EQ(alone.request(kWanted, &granted, &wait_ms), S_OK);
    EXPECT_EQ(granted, kWanted);
  }

  // The frame was named by raw pointer, so the name is cleared before the reference is dropped.
  frame_client::set_client_frame_for_testing(nullptr);
  frame.reset();
  global.reset();
  host->Uninit();
  host.reset();
  platform::free_module(module);
}

}  // namespace

}  // namespace engine
