/*
 * Forwards text and numbers to one host-made record, and skips the call when no record is held.
 * Copying and assignment both go through attach(), which looks at the module a record comes from
 * to choose between sharing it and copying its contents.
 */
#include "engine/core/ct_data.h"

#include "common/com_utility/module_utility.h"
#include "common/com_utility/setter.h"
#include "engine/core/engine_plugin_host.h"

namespace engine {

namespace {

// The host module, whose records may be shared.
constexpr char kHostModule[] = "surfload.so";

uint32_t len(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}

// The reference that CreateObject gives passes to the caller, which is why record_ takes the
// result without an AddRef.
ICtData* new_record() {
  IDownloadLib* host = get_engine_plugin_host();
  ICtData* made = nullptr;
  if (!host || FAILED(host->CreateObject(CLSID_CtData, ICtData::iid,
                                         reinterpret_cast<void**>(&made))))
    return nullptr;
  return made;
}

}  // namespace

ct_data::ct_data() : record_(new_record()) {}

// record_ is still null here, so sharing has nothing to release, and a new record is made only if
// the other's must be copied.
ct_data::ct_data(const ct_data& other) {
  attach(other.record_);
}

ct_data& ct_data::operator=(const ct_data& other) {
  if (this != &other)
    attach(other.record_);
  return *this;
}

ct_data::~ct_data() {
  if (record_)
    record_->Release();
}

void ct_data::attach(ICtData* record) {
  if (!record) {
    // Clear() acts on the record itself, so other holders that share it see it emptied too.
    if (record_)
      record_->Clear();
    return;
  }
  if (get_module_name_of_interface(record) == kHostModule) {
    // Attaching the record already held must not add a reference, since the destructor releases
    // just one.
    if (record != record_) {
      record->AddRef();
      if (record_)
        record_->Release();
      record_ = record;
    }
    return;
  }
  // If the host gives no record to copy into, the holder stays empty and the foreign record's
  // contents are not taken.
  if (!record_)
    record_ = new_record();
  if (record_)
    record->CopyTo(record_);
}

void ct_data::set_name(const std::string& text) {
  if (record_)
    record_->SetName(len(text), text.data());
}

void ct_data::set_event(const std::string& text) {
  if (record_)
    record_->SetEvent(len(text), text.data());
}

void ct_data::add_text(const std::string& key, const std::string& value) {
  if (record_)
    record_->SetString(len(key), key.data(), len(value), value.data());
}

void ct_data::add_number(const std::string& key, int64_t value) {
  if (record_)
    record_->SetInt64(len(key), key.data(), value);
}

void ct_data::add_text_pair(const std::string& first,
                            const std::string& second) {
  if (record_)
    record_->SetProperty(len(first), first.data(), len(second), second.data());
}

std::string ct_data::name() const {
  std::string text;
  if (record_) {
    CStringSetter setter(text);
    record_->GetName(&setter);
  }
  return text;
}

bool ct_data::reportable() const {
  return !to_text().empty() || !name().empty();
}

std::string ct_data::to_text() const {
  std::string text;
  if (record_) {
    CStringSetter setter(text);
    record_->GetEvent(&setter);
  }
  return text;
}

}  // namespace engine
