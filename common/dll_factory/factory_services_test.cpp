// Each module's service set of BaseComFactory over the real host, seen
// through a host that hides the services a test names, and the timer checks
// the sets choose, against the real frame.
#include <gtest/gtest.h>

#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/dll_factory/BaseComFactory.h"

namespace dll_factory {

namespace {

using frame_client::asyn_io_frame;
using frame_client::MAX_TIMER_MILLISECOND;
using frame_client::timeout_handler;
using frame_client::frame_client_test::hosted_frame;
using platform::com_ptr;

// Passes every call to the real host; QueryService answers E_NOINTERFACE for
// the hidden services.
class hiding_host : public platform::com_object_root<IDownloadLib> {
 public:
  hiding_host(IDownloadLib* host, std::vector<GUID> hidden)
      : host_(host), hidden_(std::move(hidden)) {}
  HRESULT Advise(IDownloadLibEvents* s) override { return host_->Advise(s); }
  HRESULT Unadvise(IDownloadLibEvents* s) override {
    return host_->Unadvise(s);
  }
  HRESULT GetReservedValue(uint32_t* v) override {
    return host_->GetReservedValue(v);
  }
  HRESULT Init(uint32_t,
               const char*,
               uint32_t,
               const char*,
               uint32_t,
               const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Uninit() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID sid, IUnknown* o) override {
    return host_->RegisterService(sid, o);
  }
  HRESULT UnregisterService(REFGUID sid) override {
    return host_->UnregisterService(sid);
  }
  HRESULT QueryService(REFGUID sid, void** out) override {
    for (const GUID& h : hidden_)
      if (h == sid) {
        *out = nullptr;
        return E_NOINTERFACE;
      }
    return host_->QueryService(sid, out);
  }
  HRESULT FindService(REFGUID sid, void** out) override {
    return host_->FindService(sid, out);
  }
  HRESULT CreateObject(REFCLSID c, REFIID i, void** out) override {
    return host_->CreateObject(c, i, out);
  }
  HRESULT LoadPlugin(uint32_t n, const char* name, CLSID c) override {
    return host_->LoadPlugin(n, name, c);
  }
  HRESULT UnloadPlugin(uint32_t n, const char* name) override {
    return host_->UnloadPlugin(n, name);
  }
  HRESULT GetPluginNames(IStringArraySetter* s) override {
    return host_->GetPluginNames(s);
  }
  HRESULT SetAutoLoadDelay(uint32_t n, const char* name, int32_t d) override {
    return host_->SetAutoLoadDelay(n, name, d);
  }

 private:
  IDownloadLib* host_;
  std::vector<GUID> hidden_;
};

struct service_row {
  host_service bit;
  GUID sid;
  const char* check;
};
const service_row kServices[] = {
    {service_frame, SID_AsynFrame, "m_spAsynFrame != NULL"},
    {service_global_download_speed_limit, SID_GlobalDownloadSpeedLimit,
     "m_spGlobalDownloadSpeedLimit != NULL"},
    {service_setting, SID_Setting, "m_spSetting != NULL"},
    {service_stat_dat2, SID_StatDat, "m_spStatDat2 != NULL"},
    {service_file_io_system, SID_FileIoSystem, "m_spFileIoSystem != NULL"},
    {service_peer_id, SID_DownloadLibPeerId, "m_spDownloadLibPeerId != NULL"},
};

// Which services the factory holds, one bit each.
uint32_t held(const BaseComFactory* f) {
  const bool has[] = {f->GetAsynFrame() != nullptr,
                      f->GetGlobalDownloadSpeedLimit() != nullptr,
                      f->GetSetting() != nullptr,
                      f->GetStatDat2() != nullptr,
                      f->GetFileIoSystem() != nullptr,
                      f->GetDownloadLibPeerId() != nullptr};
  uint32_t bits = 0;
  for (size_t i = 0; i < std::size(has); ++i)
    bits |= has[i] ? kServices[i].bit : 0u;
  return bits;
}

class FactoryServices : public hosted_frame {
 protected:
  // Replaces the fixture's factory by one of `set` over a host hiding
  // `hidden`; Create's answer.
  bool remake(const factory_services& set, std::vector<GUID> hidden) {
    asyn_io_frame::Destroy();
    BaseComFactory::Destroy();
    hiding_ =
        platform::make_com_object<hiding_host>(host_.get(), std::move(hidden));
    return BaseComFactory::Create(hiding_.get(), set);
  }
  void TearDown() override {
    // The fixture's own factory again, for its runner's last message.
    asyn_io_frame::Destroy();
    BaseComFactory::Destroy();
    ASSERT_TRUE(BaseComFactory::Create(host_.get()));
    hiding_.reset();
    hosted_frame::TearDown();
  }
  com_ptr<hiding_host> hiding_;
};

TEST_F(FactoryServices, EachModuleFailsOnItsFirstMissingService) {
  struct module_row {
    const char* name;
    factory_services set;
    uint32_t asked;
  };
  const module_row modules[] = {
      {"engine", kEngineFactory, kEngineServiceBits},
      {"stat", kStatFactory, kStatServiceBits},
      {"notifications", kNotificationsFactory, kNotificationsServiceBits},
      {"zembra_update", kUpdateFactory, kUpdateServiceBits},
      {"cloudtally", kCloudtallyFactory, kNotificationsServiceBits},
  };
  for (const module_row& m : modules) {
    SCOPED_TRACE(m.name);
    // Everything there: exactly the asked services are held.
    ASSERT_TRUE(remake(m.set, {}));
    EXPECT_EQ(held(BaseComFactory::GetInstance()), m.asked);
    EXPECT_EQ(BaseComFactory::GetInstance()->failure(), "");
    // Each service hidden in turn: a required one fails Create with its
    // text, and what came before it stays held until Destroy.
    for (const service_row& s : kServices) {
      SCOPED_TRACE(s.check);
      const bool ok = remake(m.set, {s.sid});
      BaseComFactory* f = BaseComFactory::GetInstance();
      const bool required = (m.set.required & s.bit) != 0;
      EXPECT_EQ(ok, !required);
      EXPECT_EQ(f->failure(), required ? s.check : "");
      const uint32_t before = (s.bit - 1) & m.asked;
      if (required)
        EXPECT_EQ(held(f), before);
      else
        EXPECT_EQ(held(f), m.asked & ~uint32_t{s.bit});
    }
  }
  // The cloud statistics plugin starts with no service at all.
  std::vector<GUID> all;
  for (const service_row& s : kServices)
    all.push_back(s.sid);
  EXPECT_TRUE(remake(kCloudtallyFactory, all));
  EXPECT_EQ(held(BaseComFactory::GetInstance()), 0u);
}

TEST_F(FactoryServices, TimerChecksFollowTheSet) {
  timeout_handler t;
  // The update plugin's: no check, the frame's refusal comes back, and the
  // timer the call replaced is gone all the same.
  ASSERT_TRUE(remake(kUpdateFactory, {}));
  on_frame([&] {
    asyn_io_frame* f = asyn_io_frame::GetInstance();
    EXPECT_EQ(f->SetTimer(&t, 1000, 7, false), S_OK);
    EXPECT_EQ(f->SetTimer(&t, 0, 7, true), E_INVALIDARG);
    EXPECT_EQ(f->KillTimer(&t, 7), E_UNEXPECTED);
    EXPECT_EQ(f->SetTimer(&t, MAX_TIMER_MILLISECOND + 9, 7, false), S_OK);
    EXPECT_EQ(f->SetTimer(&t, MAX_TIMER_MILLISECOND + 10, 7, false),
              E_INVALIDARG);
    f->KillTimers(&t);
  });
  // The cloud statistics plugin's: above 0 only.
  ASSERT_TRUE(remake(kCloudtallyFactory, {}));
  on_frame([&] {
    asyn_io_frame* f = asyn_io_frame::GetInstance();
    EXPECT_EQ(f->SetTimer(&t, MAX_TIMER_MILLISECOND + 9, 7, false), S_OK);
    EXPECT_EQ(f->SetTimer(&t, MAX_TIMER_MILLISECOND + 10, 7, false),
              E_INVALIDARG);
    f->KillTimers(&t);
  });
}

using FactoryServicesDeathTest = FactoryServices;

TEST_F(FactoryServicesDeathTest, AboveZeroStillStopsOnZero) {
  ASSERT_TRUE(remake(kCloudtallyFactory, {}));
  timeout_handler t;
  EXPECT_DEATH(asyn_io_frame::GetInstance()->SetTimer(&t, 0, 1, false),
               "millisecond > 0 not true");
}

}  // namespace

}  // namespace dll_factory
