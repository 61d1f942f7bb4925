#include "common/dll_factory/frame_env_test_util.h"

#include <gtest/gtest.h>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/stashwell.h"
#include "interfaces/tallomark.h"

namespace dll_factory {

namespace {

// The stand-ins of the services the module's factory fetches and the tests
// do not otherwise use.
class unlimited_speed : public platform::com_object_root<ISpeedLimit> {
 public:
  HRESULT SetLimit(uint32_t) override { return S_OK; }
  HRESULT GetLimit(uint32_t* v) override {
    *v = 0xFFFFFFFFu;
    return S_OK;
  }
  // Grants the whole request with no wait, so code that asks before sending is not held back.
  HRESULT Request(uint32_t wanted, uint32_t* granted, uint32_t* wait) override {
    *granted = wanted;
    *wait = 0;
    return S_OK;
  }
  HRESULT Report(uint32_t) override { return S_OK; }
  HRESULT GetSpeed(uint32_t* v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT SetParent(ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOTIMPL; }
};

class empty_statistics : public setting_test::value_slots_stub<
                             platform::com_object_root<IStatDat2>> {
 public:
  HRESULT Remove(uint32_t, const char*, uint32_t, const char*) override {
    return E_FAIL;
  }
  HRESULT Save() override { return S_OK; }

 protected:
  // The object is published under IStatDat while its class implements IStatDat2, so the older
  // interface is answered here.
  void* query_more(REFIID iid) override {
    return iid == IStatDat::iid ? static_cast<IStatDat*>(this) : nullptr;
  }
};

class no_file_io : public platform::com_object_root<IFileIoSystem> {};

class fixed_peer_id : public platform::com_object_root<IDownloadLibPeerId> {
 public:
  HRESULT GetPeerId(IStringSetter* setter) override {
    static const char kId[] = "00112233445566778899AABBCCDDEEFF";
    // The length leaves out the closing zero: 32 characters.
    return setter->Set(sizeof(kId) - 1, kId);
  }
};

template <class T>
platform::com_ptr<IUnknown> unknown_of(platform::com_ptr<T> object) {
  platform::com_ptr<IUnknown> u;
  object->QueryInterface(IUnknown::iid, u.put_void());
  return u;
}

}  // namespace

// The frame is made over clock_, which is declared before it and so is built earlier and destroyed
// later.
frame_env::frame_env()
    : frame_(platform::make_com_object<manual_frame>(clock_)),
      settings_(platform::make_com_object<test_kit::fake_settings>()),
      host_(platform::make_com_object<test_host>()) {
  platform::set_current_clock_for_testing(&clock_);
  host_->publish(SID_AsynFrame, unknown_of(frame_).get(), IAsynFrame::iid);
  host_->publish(SID_Setting, unknown_of(settings_).get(), ISetting::iid);
  host_->publish(SID_GlobalDownloadSpeedLimit,
                 unknown_of(platform::make_com_object<unlimited_speed>()).get(),
                 ISpeedLimit::iid);
  host_->publish(
      SID_StatDat,
      unknown_of(platform::make_com_object<empty_statistics>()).get(),
      IStatDat::iid);
  host_->publish(SID_FileIoSystem,
                 unknown_of(platform::make_com_object<no_file_io>()).get(),
                 IFileIoSystem::iid);
  host_->publish(SID_DownloadLibPeerId,
                 unknown_of(platform::make_com_object<fixed_peer_id>()).get(),
                 IDownloadLibPeerId::iid);
  // A constructor cannot use the ASSERT macros, which return a value-less result, so a refusal is
  // recorded as a failure and construction goes on.
  if (!dll_factory::BaseComFactory::Create(host_.get()))
    ADD_FAILURE() << "the module's factory refused the test host: "
                  << dll_factory::BaseComFactory::GetInstance()->failure();
  // Comes after the factory, which supplies the settings object.
  dll_factory::setting::Create(
      dll_factory::BaseComFactory::GetInstance()->GetSetting());
}

frame_env::~frame_env() {
  dll_factory::setting::Destroy();
  frame_client::asyn_io_frame::Destroy();
  dll_factory::BaseComFactory::Destroy();
  // Uninstalled before the members go, so the process clock does not point at a destroyed clock_.
  platform::set_current_clock_for_testing(nullptr);
}

}  // namespace dll_factory
