/*
 * Has the host create one record, then passes names, keys and texts to it as a length followed by
 * a pointer, with no reliance on a terminator.
 */
#include "common/dll_factory/ct_data.h"

#include "common/dll_factory/BaseComFactory.h"

namespace dll_factory {

namespace {

uint32_t length_of(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

}  // namespace

ct_data::ct_data() {
  // A null host or a failed CreateObject leaves record_ null, which each setter tests before use.
  if (IDownloadLib* host = BaseComFactory::GetInstance()->GetHost())
    host->CreateObject(CLSID_CtData, ICtData::iid, record_.put_void());
}

void ct_data::set_name(const std::string& name) {
  if (record_)
    record_->SetName(length_of(name), name.data());
}

void ct_data::add_text(const std::string& key, const std::string& value) {
  if (record_)
    record_->SetString(length_of(key), key.data(), length_of(value),
                       value.data());
}

void ct_data::add_int64(const std::string& key, int64_t value) {
  if (record_)
    record_->SetInt64(length_of(key), key.data(), value);
}

}  // namespace dll_factory
