#include "host/CStatDat.h"

#include <string>

#include "host/stat_data.h"

namespace {
std::string_view view(uint32_t length, const char* text) {
  return length ? std::string_view(text, length) : std::string_view();
}
}  // namespace

stat_dat_texts::stat_dat_texts(bool enciphered)
    : enciphered_(enciphered), store_(stat_data::acquire()) {}

stat_dat_texts::~stat_dat_texts() {
  stat_data::release();
}

HRESULT stat_dat_texts::store(uint32_t sl,
                              const char* s,
                              uint32_t kl,
                              const char* k,
                              const std::string& text) {
  if (!enciphered_)
    return store_->StoreText(view(sl, s), view(kl, k), text) ? S_OK
                                                             : E_INVALIDARG;
  std::string section(view(sl, s));
  section += "_encrypt";
  // Enciphered outside the store's lock; only the store takes it.
  std::string enciphered = text.empty() ? text : store_->encipher_value(text);
  return store_->StoreText(section, view(kl, k), enciphered) ? S_OK
                                                             : E_INVALIDARG;
}

HRESULT stat_dat_texts::find(uint32_t sl,
                             const char* s,
                             uint32_t kl,
                             const char* k,
                             std::string* text) {
  std::string section(view(sl, s));
  if (enciphered_)
    section += "_encrypt";
  auto v = store_->FindText(section, view(kl, k));
  if (!v)
    return E_FAIL;
  *text = !enciphered_ || v->empty() ? *v : store_->decipher_value(*v);
  return S_OK;
}

HRESULT CStatDat::Remove(uint32_t sl,
                         const char* s,
                         uint32_t kl,
                         const char* k) {
  return texts_.data()->Erase(view(sl, s), view(kl, k)) ? S_OK : E_FAIL;
}

HRESULT CStatDat::Save() {
  return texts_.data()->SaveFile() ? S_OK : E_FAIL;
}
