// A settings service of the tests' own for the UDP channel and LAN tests: an
// in-memory ISetting with numbers and texts by "section/key", each read
// failing (E_FAIL) when the value was never stored.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_test_util.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

// Numbers and texts live in separate maps, so one section and key can hold both without either
// replacing the other. Each access to a map takes the lock, which lets a test store values while
// other threads read them.
class fake_setting_for_test : public platform::com_object_root<ISetting> {
 public:
  void set_number(const std::string& section,
                  const std::string& key,
                  int64_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    // A section "ssl" with key "port" is stored under "ssl/port"; storing again replaces the old
    // value.
    numbers_[section + "/" + key] = value;
  }
  void set_text(const std::string& section,
                const std::string& key,
                const std::string& value) {
    std::lock_guard<std::mutex> hold(lock_);
    texts_[section + "/" + key] = value;
  }

  HRESULT SetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t value) override {
    // The lock is taken inside set_number. It must not be held here as well, since std::mutex is
    // not recursive.
    set_number(std::string(s, sl), std::string(k, kl), value);
    return S_OK;
  }
  HRESULT GetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t* value) override {
    std::lock_guard<std::mutex> hold(lock_);
    return setting_test::find_value(numbers_, sl, s, kl, k, value);
  }
  HRESULT SetInt(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k,
                 int32_t value) override {
    // Keeps the full number: after storing 7, GetInt64 gives 7 while GetInt gives 1.
    set_number(std::string(s, sl), std::string(k, kl), value);
    return S_OK;
  }
  HRESULT GetInt(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k,
                 int32_t* value) override {
    int64_t v = 0;
    // Reads through GetInt64, which does the locking. When the value was never stored, the
    // caller's variable is left as it was.
    const HRESULT hr = GetInt64(sl, s, kl, k, &v);
    if (SUCCEEDED(hr))
      *value = v != 0 ? 1 : 0;
    return hr;
  }
  HRESULT SetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    uint32_t vl,
                    const char* v) override {
    set_text(std::string(s, sl), std::string(k, kl), std::string(v, vl));
    return S_OK;
  }
  HRESULT GetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    IStringSetter* setter) override {
    // The text is copied out under the lock and handed over after the lock is released, so a
    // setter that calls back into this object does not deadlock.
    std::string value;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (FAILED(setting_test::find_value(texts_, sl, s, kl, k, &value)))
        return E_FAIL;
    }
    // The setter's result becomes the result of the read. For a value that was never stored, the
    // setter is not called at all.
    return setter->Set(static_cast<uint32_t>(value.size()), value.data());
  }
  // Listeners are refused, so code under test gets no change events from this object and sees a
  // new value only by reading it again.
  HRESULT Advise(ISettingEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(ISettingEvents*) override { return E_NOTIMPL; }

 private:
  std::mutex lock_;
  std::map<std::string, int64_t> numbers_;
  std::map<std::string, std::string> texts_;
};
