// fake_settings: an in-memory settings service (ISetting) for tests.
//
//   auto settings = platform::make_com_object<test_kit::fake_settings>();
//   settings->set_number("socket", "recv_buffer_size", 4096);
//   settings->set_text("ssl", "ca_file", ca_path);
//   registry.settings = new asyn_frame::setting(settings.get());
//
// Like the host's store it keeps one text per (section, key), compared
// exactly, so every reader sees every value whichever slot wrote it:
// - numbers are stored as their decimal text;
// - GetInt64 reads the text's leading decimal number (an optional sign, then
//   digits, wrapping modulo 2^64), and 0 when the text starts with none;
// - GetInt is the flag reading: 1 when the low 32 bits of that number are
//   not all zero, else 0;
// - GetString hands the text to the setter;
// - a read of a value never stored fails with E_FAIL and leaves its output
//   alone.
// Change notices are not offered: Advise and Unadvise answer E_NOTIMPL.
//
// Thread-safety: every slot and helper may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace test_kit {

class fake_settings : public platform::com_object_root<ISetting> {
 public:
  void set_number(std::string_view section,
                  std::string_view key,
                  int64_t value);
  void set_text(std::string_view section,
                std::string_view key,
                std::string_view value);

  // ISetting
  HRESULT SetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t value) override;
  HRESULT GetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t* value) override;
  HRESULT SetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t value) override;
  HRESULT GetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t* value) override;
  HRESULT SetString(uint32_t section_length,
                    const char* section,
                    uint32_t key_length,
                    const char* key,
                    uint32_t value_length,
                    const char* value) override;
  HRESULT GetString(uint32_t section_length,
                    const char* section,
                    uint32_t key_length,
                    const char* key,
                    IStringSetter* setter) override;
  HRESULT Advise(ISettingEvents* sink) override;
  HRESULT Unadvise(ISettingEvents* sink) override;

 private:
  std::optional<std::string> find(std::string_view section,
                                  std::string_view key);

  std::mutex lock_;
  // (section, key) -> text; guarded by lock_.
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

}  // namespace test_kit
