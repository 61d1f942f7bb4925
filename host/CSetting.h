// CSetting: the settings service (ISetting) over the process's settings store
// (setting), registered by the host under SID_Setting.
//
// Writes are stored at once. A write to the section "env" (exactly) that
// creates a key or changes its value is announced to the advised
// ISettingEvents sinks, but only while a frame is attached: the change travels
// to the frame thread as a frame message to this object's own message sink and
// the sinks are called there, never on the writer's thread. Without a frame
// (before it starts, after it stops) writes are not announced, then or later.
//
// Thread-safety: ISetting may be called from any thread. attach_frame() is
// called by the host on the frame thread; frame_ is guarded by frame_lock_.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "common/com_utility/EventsRaiser.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace host {

class setting;

class CSetting : public platform::com_object_root<ISetting>,
                 public CEventsRaiser<ISettingEvents>,
                 public IAsynMessageEvents {
 public:
  CSetting();
  ~CSetting() override;

  // Replaces the attached frame (null detaches), moving this object's
  // message sink from the old frame to the new one.
  void attach_frame(IAsynFrame* frame);

  // IUnknown, for both interfaces.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return com_object_root::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return com_object_root::AddRef(); }
  ULONG Release() override { return com_object_root::Release(); }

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

  // IAsynMessageEvents: identifier 0 carries one change record.
  HRESULT OnMessage(uint32_t message,
                    uintptr_t first,
                    uintptr_t second) override;
  HRESULT OnMessageDiscarded(uint32_t message,
                             uintptr_t first,
                             uintptr_t second) override;

 private:
  struct change_record;
  static change_record* make_record(int32_t kind,
                                    std::string_view section,
                                    std::string_view key);
  void announce(change_record* record);
  // Announces a write to "env" that creates the key or changes its value:
  // `current` is the value before the write, `value` the one written.
  template <typename T>
  void note_change(int32_t kind,
                   std::string_view section,
                   std::string_view key,
                   const std::optional<T>& current,
                   const T& value,
                   T change_record::*old_field,
                   T change_record::*new_field);

  setting* store_;
  std::mutex frame_lock_;
  platform::com_ptr<IAsynFrame> frame_;  // guarded by frame_lock_
};

}  // namespace host
