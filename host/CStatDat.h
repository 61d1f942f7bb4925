// The statistics services over the process's statistics store (stat_data):
//   CStatDat         IStatDat / IStatDat2, registered under SID_StatDat;
//   CStatDatEncrypt  IStatDatEncrpyt (and IStatDat), registered under
//                    SID_StatDatEncrypt: each value of (S, K) is kept
//                    enciphered in section S + "_encrypt".
// Each object holds one use of the store while it lives.
//
// Thread-safety: any thread; the store serialises.
#pragma once

#include <string>

#include "common/com_utility/setter.h"
#include "host/text_number.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace host {

class stat_data;

// The texts of one service: (section, key) to a text in the store, either as
// it is or enciphered in section + "_encrypt". Holds one use of the store.
class stat_dat_texts {
 public:
  explicit stat_dat_texts(bool enciphered);
  ~stat_dat_texts();
  stat_dat_texts(const stat_dat_texts&) = delete;
  stat_dat_texts& operator=(const stat_dat_texts&) = delete;

  // S_OK, or E_INVALIDARG for a key the store does not take.
  HRESULT store(uint32_t section_length,
                const char* section,
                uint32_t key_length,
                const char* key,
                const std::string& text);
  // S_OK with the text, or E_FAIL when there is none.
  HRESULT find(uint32_t section_length,
               const char* section,
               uint32_t key_length,
               const char* key,
               std::string* text);
  stat_data* data() const { return store_; }

 private:
  const bool enciphered_;
  stat_data* const store_;
};

// The six typed IStatDat calls, written once over the service's texts.
// Numbers travel as their decimal texts (host/text_number.h).
template <typename Interface, bool Enciphered>
class stat_dat_calls : public platform::com_object_root<Interface> {
 public:
  HRESULT SetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t value) override {
    return texts_.store(section_length, section, key_length, key,
                        int64_to_text(value));
  }
  HRESULT GetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t* value) override {
    return find_number(section_length, section, key_length, key, value,
                       text_to_int64);
  }
  HRESULT SetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t value) override {
    return texts_.store(section_length, section, key_length, key,
                        int32_to_text(value));
  }
  HRESULT GetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t* value) override {
    return find_number(section_length, section, key_length, key, value,
                       text_to_int32);
  }
  HRESULT SetString(uint32_t section_length,
                    const char* section,
                    uint32_t key_length,
                    const char* key,
                    uint32_t value_length,
                    const char* value) override {
    return texts_.store(
        section_length, section, key_length, key,
        value_length ? std::string(value, value_length) : std::string());
  }
  HRESULT GetString(uint32_t section_length,
                    const char* section,
                    uint32_t key_length,
                    const char* key,
                    IStringSetter* setter) override {
    std::string text;
    HRESULT hr = texts_.find(section_length, section, key_length, key, &text);
    if (SUCCEEDED(hr))
      setter->Set(static_cast<uint32_t>(text.size()), text.data());
    return hr;
  }

 protected:
  template <typename T>
  HRESULT find_number(uint32_t section_length,
                      const char* section,
                      uint32_t key_length,
                      const char* key,
                      T* value,
                      T (*from_text)(std::string_view)) {
    std::string text;
    HRESULT hr = texts_.find(section_length, section, key_length, key, &text);
    if (SUCCEEDED(hr))
      *value = from_text(text);
    return hr;
  }

  void* query_more(REFIID riid) override {
    return riid == IStatDat::iid ? static_cast<IStatDat*>(this) : nullptr;
  }

  stat_dat_texts texts_{Enciphered};
};

class CStatDat : public stat_dat_calls<IStatDat2, false> {
 public:
  HRESULT Remove(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key) override;
  HRESULT Save() override;
};

class CStatDatEncrypt : public stat_dat_calls<IStatDatEncrpyt, true> {};

}  // namespace host
