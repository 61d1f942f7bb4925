// Test stand-ins for the host's settings (ISetting) and statistics (IStatDat)
// stores. Both interfaces share the six value slots (64-bit number, number,
// text; each read and written by section and key); a stub refuses every slot
// with E_NOTIMPL, so that a test overrides only the slots it means to serve.
//
// A service that keeps values in memory is test_kit::fake_settings
// (tests/kit/fake_settings.h).
//
// `Base` is what the stub derives from: the interface itself for a test that
// counts its own references, or platform::com_object_root<I> for a heap object.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace setting_test {

// The "section/key" name under which the in-memory stores keep a value.
inline std::string key_of(uint32_t section_length,
                          const char* section,
                          uint32_t key_length,
                          const char* key) {
  return std::string(section, section_length) + "/" +
         std::string(key, key_length);
}

// Looks "section/key" up in `values`: S_OK with the value copied to `*out`,
// or E_FAIL (and `*out` untouched) when it was never stored.
template <class T>
HRESULT find_value(const std::map<std::string, T>& values,
                   uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   T* out) {
  auto it = values.find(key_of(section_length, section, key_length, key));
  if (it == values.end())
    return E_FAIL;
  *out = it->second;
  return S_OK;
}

template <class Base>
class value_slots_stub : public Base {
 public:
  HRESULT SetInt64(uint32_t,
                   const char*,
                   uint32_t,
                   const char*,
                   int64_t) override {
    return E_NOTIMPL;
  }
  HRESULT GetInt64(uint32_t,
                   const char*,
                   uint32_t,
                   const char*,
                   int64_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetInt(uint32_t,
                 const char*,
                 uint32_t,
                 const char*,
                 int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT GetInt(uint32_t,
                 const char*,
                 uint32_t,
                 const char*,
                 int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetString(uint32_t,
                    const char*,
                    uint32_t,
                    const char*,
                    uint32_t,
                    const char*) override {
    return E_NOTIMPL;
  }
  HRESULT GetString(uint32_t,
                    const char*,
                    uint32_t,
                    const char*,
                    IStringSetter*) override {
    return E_NOTIMPL;
  }
};

// A settings service refusing every slot, change notices included.
template <class Base = platform::com_object_root<ISetting>>
class setting_stub : public value_slots_stub<Base> {
 public:
  HRESULT Advise(ISettingEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(ISettingEvents*) override { return E_NOTIMPL; }
};

// A statistics store refusing every slot.
using stat_stub = value_slots_stub<platform::com_object_root<IStatDat>>;

}  // namespace setting_test
