/*
 * Passes settings reads and writes to one shared store and turns qualifying writes into messages
 * for the frame thread. A setter reads the value in place, stores the new one, then lets
 * note_change compare the two and build a record. announce posts that record to the attached
 * frame, and OnMessage unpacks it there and fires the matching event. The record travels as a raw
 * heap pointer: announce owns it until the post succeeds, the message handlers after that.
 */
#include "host/CSetting.h"

#include <memory>
#include <optional>
#include <string>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "host/frame_thread.h"
#include "host/setting.h"

namespace host {

namespace {
// With length 0 the pointer is ignored and may be null; otherwise the text needs no terminator.
std::string_view view(uint32_t length, const char* text) {
  return length ? std::string_view(text, length) : std::string_view();
}

// A stored value into *out: E_FAIL when there is none.
template <typename T>
HRESULT hand_out(const std::optional<T>& found, T* out) {
  if (!found)
    return E_FAIL;
  *out = *found;
  return S_OK;
}

}  // namespace

// Holds copies of the texts because the caller's buffers may be gone by the time the frame thread
// reads them. Only the old/new pair that matches kind is filled in.
struct CSetting::change_record {
  int32_t kind;  // 0: 32-bit, 1: 64-bit, 2: string
  std::string section;
  std::string key;
  std::string old_text, new_text;
  int32_t old_int = 0, new_int = 0;
  int64_t old_int64 = 0, new_int64 = 0;
};

CSetting::change_record* CSetting::make_record(int32_t kind,
                                               std::string_view section,
                                               std::string_view key) {
  auto* r = new change_record();
  r->kind = kind;
  r->section = section;
  r->key = key;
  return r;
}

CSetting::CSetting() : store_(setting::acquire()) {}

CSetting::~CSetting() {
  // The frame has to drop this sink before the object goes away; the store taken in the
  // constructor is given back last.
  attach_frame(nullptr);
  setting::release();
}

void CSetting::attach_frame(IAsynFrame* frame) {
  // Keeps the previous frame referenced after frame_ is overwritten, so it is still alive for
  // UnadviseMessage below.
  platform::com_ptr<IAsynFrame> old;
  {
    std::lock_guard<std::mutex> guard(frame_lock_);
    old = frame_;
    frame_ = frame;
  }
  // Both frame calls run after the lock is dropped, so a frame that calls back into code taking
  // frame_lock_ does not deadlock.
  if (old)
    old->UnadviseMessage(this);
  if (frame)
    frame->AdviseMessage(this);
}

void CSetting::announce(change_record* record) {
  platform::com_ptr<IAsynFrame> frame;
  {
    std::lock_guard<std::mutex> guard(frame_lock_);
    frame = frame_;
  }
  // Taken over before the check, so the record is freed when there is no frame or the post fails.
  std::unique_ptr<change_record> owned(record);
  if (!frame)
    return;
  // Once the post succeeds, the frame thread may already have run OnMessage and deleted the
  // record, so nothing here may read it; release() only forgets the pointer.
  if (SUCCEEDED(
          frame->PostMessage(this, 0, reinterpret_cast<uintptr_t>(record), 0)))
    owned.release();  // the message handler frees it
}

template <typename T>
void CSetting::note_change(int32_t kind,
                           std::string_view section,
                           std::string_view key,
                           const std::optional<T>& current,
                           const T& value,
                           T change_record::*old_field,
                           T change_record::*new_field) {
  if (section != setting_name::kEnv || (current && *current == value))
    return;
  auto* r = make_record(kind, section, key);
  // A created key has no earlier value, so the new one fills both fields: writing 7 to an absent
  // key reports 7 and 7, and writing 8 after that reports 7 and 8.
  r->*old_field = current.value_or(value);
  r->*new_field = value;
  announce(r);
}

HRESULT CSetting::SetInt64(uint32_t section_length,
                           const char* section,
                           uint32_t key_length,
                           const char* key,
                           int64_t value) {
  const auto section_text = view(section_length, section),
             key_text = view(key_length, key);
  // Must be read before the store call, or the comparison would see the value just written and
  // find no change.
  auto current = store_->find_int64(section_text, key_text);
  store_->store_int64(section_text, key_text, value);
  note_change(1, section_text, key_text, current, value,
              &change_record::old_int64, &change_record::new_int64);
  return S_OK;
}

HRESULT CSetting::GetInt64(uint32_t section_length,
                           const char* section,
                           uint32_t key_length,
                           const char* key,
                           int64_t* value) {
  return hand_out(
      store_->find_int64(view(section_length, section), view(key_length, key)),
      value);
}

HRESULT CSetting::SetInt(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int32_t value) {
  const auto section_text = view(section_length, section),
             key_text = view(key_length, key);
  // The 32-bit reading need not equal the number written: a stored 5 reads as 1, so writing 5
  // again compares 1 with 5 and is announced once more.
  auto current = store_->find_flag(section_text, key_text);
  store_->store_int(section_text, key_text, value);
  note_change(0, section_text, key_text, current, value,
              &change_record::old_int, &change_record::new_int);
  return S_OK;
}

HRESULT CSetting::GetInt(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int32_t* value) {
  return hand_out(
      store_->find_flag(view(section_length, section), view(key_length, key)),
      value);
}

HRESULT CSetting::SetString(uint32_t section_length,
                            const char* section,
                            uint32_t key_length,
                            const char* key,
                            uint32_t value_length,
                            const char* value) {
  const auto section_text = view(section_length, section),
             key_text = view(key_length, key);
  // note_change takes the old and new value as one type, so the text is copied into a string to
  // match find_text.
  std::string text(view(value_length, value));
  auto current = store_->find_text(section_text, key_text);
  store_->store_text(section_text, key_text, text);
  note_change(2, section_text, key_text, current, text,
              &change_record::old_text, &change_record::new_text);
  return S_OK;
}

HRESULT CSetting::GetString(uint32_t section_length,
                            const char* section,
                            uint32_t key_length,
                            const char* key,
                            IStringSetter* setter) {
  auto text =
      store_->find_text(view(section_length, section), view(key_length, key));
  if (!text)
    return E_FAIL;
  // The text is a local that ends with this call, so the setter has to take its bytes during Set.
  setter->Set(static_cast<uint32_t>(text->size()), text->data());
  return S_OK;
}

HRESULT CSetting::Advise(ISettingEvents* sink) {
  // Naming the base class keeps this from calling itself.
  return CEventsRaiser<ISettingEvents>::Advise(sink);
}

HRESULT CSetting::Unadvise(ISettingEvents* sink) {
  return CEventsRaiser<ISettingEvents>::Unadvise(sink);
}

HRESULT CSetting::OnMessage(uint32_t message,
                            uintptr_t first,
                            uintptr_t second) {
  if (is_other_than_frame_thread())
    return E_ACCESSDENIED;
  if (message == 0 && first) {
    const auto* r = reinterpret_cast<const change_record*>(first);
    com_str section(r->section), key(r->key);
    switch (r->kind) {
      case 0:
        Fire(&ISettingEvents::OnIntChanged, section.length, section.data,
             key.length, key.data, r->old_int, r->new_int);
        break;
      case 1:
        Fire(&ISettingEvents::OnInt64Changed, section.length, section.data,
             key.length, key.data, r->old_int64, r->new_int64);
        break;
      default: {
        com_str old_value(r->old_text), new_value(r->new_text);
        Fire(&ISettingEvents::OnStringChanged, section.length, section.data,
             key.length, key.data, old_value.length, old_value.data,
             new_value.length, new_value.data);
        break;
      }
    }
  }
  // Runs last because the event arguments above come from the record, which this call deletes.
  // Delivered and discarded messages free it through the same path.
  return OnMessageDiscarded(message, first, second);
}

HRESULT CSetting::OnMessageDiscarded(uint32_t message,
                                     uintptr_t first,
                                     uintptr_t) {
  if (message == 0)
    delete reinterpret_cast<change_record*>(first);
  return S_OK;
}

}  // namespace host
