// A plugin module for the loader's tests, built several times under different
// names. What it does in Init is read from the host's settings (section
// "test_plugin"): "<name>_fetch" names a service GUID to fetch first (which may
// load another plugin), "<name>_fail" makes Init fail. Each Init and Uninit
// appends "init:<name>;" or "uninit:<name>;" to the setting
// "test_plugin"/"log", so a test sees the order of nested loads and of unloads.
#include <string>
#include <string_view>

#include "common/com_utility/module_exports.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "host/test/test_plugin_setting.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"

#ifndef TEST_PLUGIN_NAME
#error TEST_PLUGIN_NAME, TEST_PLUGIN_CLSID and TEST_PLUGIN_SERVICE are required
#endif

namespace {

struct ITestService : IUnknown {
  static constexpr GUID iid = platform::guid(TEST_PLUGIN_SERVICE);
  virtual HRESULT GetName(IStringSetter* setter) = 0;  // 3
};

class test_service : public platform::com_object_root<ITestService> {
 public:
  HRESULT GetName(IStringSetter* setter) override {
    return setter->Set(sizeof(TEST_PLUGIN_NAME) - 1, TEST_PLUGIN_NAME);
  }
};

std::string read_setting(ISetting* s, std::string_view key) {
  std::string value;
  CStringSetter setter(value);
  setting_view::get_string(s, host::kTestPluginSection, key, &setter);
  return value;
}

void append_log(ISetting* s, const std::string& what) {
  std::string log = read_setting(s, host::kTestPluginLog) + what + ":" +
                    TEST_PLUGIN_NAME + ";";
  setting_view::set_string(s, host::kTestPluginSection, host::kTestPluginLog,
                           log);
}

class test_plugin : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT Init(IDownloadLib* host) override {
    platform::com_ptr<ISetting> setting;
    if (FAILED(host->QueryService(SID_Setting, setting.put_void())))
      return E_FAIL;
    append_log(setting.get(), "init");
    const std::string name = TEST_PLUGIN_NAME;
    std::string fetch = read_setting(setting.get(), name + "_fetch");
    GUID other;
    if (platform::parse_guid(fetch, &other)) {
      platform::com_ptr<IUnknown> service;
      host->QueryService(other, service.put_void());
    }
    if (read_setting(setting.get(), name + "_fail") == "1")
      return E_FAIL;
    host_ = host;
    setting_ = setting;
    service_ = platform::make_com_object<test_service>();
    host_->RegisterService(ITestService::iid,
                           static_cast<ITestService*>(service_.get()));
    return S_OK;
  }
  HRESULT Uninit() override {
    if (host_)
      host_->UnregisterService(ITestService::iid);
    if (setting_)
      append_log(setting_.get(), "uninit");
    service_.reset();
    setting_.reset();
    host_.reset();
    return S_OK;
  }
  HRESULT CanUnload() override { return S_FALSE; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<ISetting> setting_;
  platform::com_ptr<test_service> service_;
};

const platform::class_entry kClasses[] = {
    {platform::guid(TEST_PLUGIN_CLSID),
     platform::create_class_factory<test_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
