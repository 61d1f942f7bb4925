#include "host/CStatDat.h"

#include <string>

#include "common/com_utility/setter.h"
#include "host/stat_data.h"
#include "host/text_number.h"

namespace {
std::string_view view(uint32_t length, const char* text) {
  return length ? std::string_view(text, length) : std::string_view();
}
}  // namespace

CStatDat::CStatDat() : store_(stat_data::acquire()) {}
CStatDat::~CStatDat() {
  stat_data::release();
}

void* CStatDat::query_more(REFIID riid) {
  return riid == IStatDat::iid ? static_cast<IStatDat*>(this) : nullptr;
}

HRESULT CStatDat::SetInt64(uint32_t sl,
                           const char* s,
                           uint32_t kl,
                           const char* k,
                           int64_t value) {
  return store_->StoreInt64(view(sl, s), view(kl, k), value) ? S_OK
                                                             : E_INVALIDARG;
}

HRESULT CStatDat::GetInt64(uint32_t sl,
                           const char* s,
                           uint32_t kl,
                           const char* k,
                           int64_t* value) {
  auto v = store_->FindText(view(sl, s), view(kl, k));
  if (!v)
    return E_FAIL;
  *value = text_to_int64(*v);
  return S_OK;
}

HRESULT CStatDat::SetInt(uint32_t sl,
                         const char* s,
                         uint32_t kl,
                         const char* k,
                         int32_t value) {
  return store_->StoreInt(view(sl, s), view(kl, k), value) ? S_OK
                                                           : E_INVALIDARG;
}

HRESULT CStatDat::GetInt(uint32_t sl,
                         const char* s,
                         uint32_t kl,
                         const char* k,
                         int32_t* value) {
  auto v = store_->FindText(view(sl, s), view(kl, k));
  if (!v)
    return E_FAIL;
  *value = text_to_int32(*v);
  return S_OK;
}

HRESULT CStatDat::SetString(uint32_t sl,
                            const char* s,
                            uint32_t kl,
                            const char* k,
                            uint32_t vl,
                            const char* v) {
  return store_->StoreText(view(sl, s), view(kl, k), view(vl, v))
             ? S_OK
             : E_INVALIDARG;
}

HRESULT CStatDat::GetString(uint32_t sl,
                            const char* s,
                            uint32_t kl,
                            const char* k,
                            IStringSetter* setter) {
  auto v = store_->FindText(view(sl, s), view(kl, k));
  if (!v)
    return E_FAIL;
  setter->Set(static_cast<uint32_t>(v->size()), v->data());
  return S_OK;
}

HRESULT CStatDat::Remove(uint32_t sl,
                         const char* s,
                         uint32_t kl,
                         const char* k) {
  return store_->Erase(view(sl, s), view(kl, k)) ? S_OK : E_FAIL;
}

HRESULT CStatDat::Save() {
  return store_->SaveFile() ? S_OK : E_FAIL;
}

CStatDatEncrypt::CStatDatEncrypt() : store_(stat_data::acquire()) {}
CStatDatEncrypt::~CStatDatEncrypt() {
  stat_data::release();
}

void* CStatDatEncrypt::query_more(REFIID riid) {
  return riid == IStatDat::iid ? static_cast<IStatDat*>(this) : nullptr;
}

HRESULT CStatDatEncrypt::store(uint32_t sl,
                               const char* s,
                               uint32_t kl,
                               const char* k,
                               const std::string& text) {
  std::string section(view(sl, s));
  section += "_encrypt";
  // Enciphered outside the store's lock; only the store takes it.
  std::string enciphered = text.empty() ? text : store_->encipher_value(text);
  return store_->StoreText(section, view(kl, k), enciphered) ? S_OK
                                                             : E_INVALIDARG;
}

HRESULT CStatDatEncrypt::find(uint32_t sl,
                              const char* s,
                              uint32_t kl,
                              const char* k,
                              std::string* text) {
  std::string section(view(sl, s));
  section += "_encrypt";
  auto v = store_->FindText(section, view(kl, k));
  if (!v)
    return E_FAIL;
  *text = v->empty() ? *v : store_->decipher_value(*v);
  return S_OK;
}

HRESULT CStatDatEncrypt::SetInt64(uint32_t sl,
                                  const char* s,
                                  uint32_t kl,
                                  const char* k,
                                  int64_t value) {
  return store(sl, s, kl, k, int64_to_text(value));
}

HRESULT CStatDatEncrypt::GetInt64(uint32_t sl,
                                  const char* s,
                                  uint32_t kl,
                                  const char* k,
                                  int64_t* value) {
  std::string text;
  HRESULT hr = find(sl, s, kl, k, &text);
  if (SUCCEEDED(hr))
    *value = text_to_int64(text);
  return hr;
}

HRESULT CStatDatEncrypt::SetInt(uint32_t sl,
                                const char* s,
                                uint32_t kl,
                                const char* k,
                                int32_t value) {
  return store(sl, s, kl, k, int32_to_text(value));
}

HRESULT CStatDatEncrypt::GetInt(uint32_t sl,
                                const char* s,
                                uint32_t kl,
                                const char* k,
                                int32_t* value) {
  std::string text;
  HRESULT hr = find(sl, s, kl, k, &text);
  if (SUCCEEDED(hr))
    *value = text_to_int32(text);
  return hr;
}

HRESULT CStatDatEncrypt::SetString(uint32_t sl,
                                   const char* s,
                                   uint32_t kl,
                                   const char* k,
                                   uint32_t vl,
                                   const char* v) {
  return store(sl, s, kl, k, std::string(view(vl, v)));
}

HRESULT CStatDatEncrypt::GetString(uint32_t sl,
                                   const char* s,
                                   uint32_t kl,
                                   const char* k,
                                   IStringSetter* setter) {
  std::string text;
  HRESULT hr = find(sl, s, kl, k, &text);
  if (SUCCEEDED(hr))
    setter->Set(static_cast<uint32_t>(text.size()), text.data());
  return hr;
}
