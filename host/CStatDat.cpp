/*
 * Stores and looks up texts by section and key, either as given or enciphered, and turns the
 * store's results into HRESULTs. An enciphered object keeps its texts in a twin section whose name
 * ends in "_encrypt", so store and find must build that name the same way.
 */
#include "host/CStatDat.h"

#include <string>

#include "host/stat_data.h"

namespace host {

namespace {
std::string_view stat_text_view(uint32_t length, const char* text) {
  return length ? std::string_view(text, length) : std::string_view();
}
}  // namespace

stat_dat_texts::stat_dat_texts(bool enciphered)
    : enciphered_(enciphered), store_(stat_data::acquire()) {}

stat_dat_texts::~stat_dat_texts() {
  // Pairs with the acquire in the constructor.
  stat_data::release();
}

HRESULT stat_dat_texts::store(uint32_t section_length,
                              const char* section,
                              uint32_t key_length,
                              const char* key,
                              const std::string& text) {
  if (!enciphered_)
    return store_->StoreText(stat_text_view(section_length, section),
                             stat_text_view(key_length, key), text)
               ? S_OK
               : E_INVALIDARG;
  // Section "s" becomes "s_encrypt", so a plain and an enciphered text under the same section and
  // key do not overwrite each other.
  std::string twin(stat_text_view(section_length, section));
  twin += "_encrypt";
  // Enciphered outside the store's lock; only the store takes it.
  std::string enciphered = text.empty() ? text : store_->encipher_value(text);
  // An empty text is stored as it is, and find returns an empty one without deciphering it; the
  // two rules have to change together.
  return store_->StoreText(twin, stat_text_view(key_length, key), enciphered)
             ? S_OK
             : E_INVALIDARG;
}

HRESULT stat_dat_texts::find(uint32_t section_length,
                             const char* section,
                             uint32_t key_length,
                             const char* key,
                             std::string* text) {
  std::string stored_section(stat_text_view(section_length, section));
  if (enciphered_)
    stored_section += "_encrypt";
  auto v = store_->FindText(stored_section, stat_text_view(key_length, key));
  // *text is left as it was when nothing is found.
  if (!v)
    return E_FAIL;
  *text = !enciphered_ || v->empty() ? *v : store_->decipher_value(*v);
  return S_OK;
}

HRESULT CStatDat::Remove(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key) {
  // The section is used as given, with no "_encrypt" added here.
  return texts_.data()->Erase(stat_text_view(section_length, section),
                              stat_text_view(key_length, key))
             ? S_OK
             : E_FAIL;
}

HRESULT CStatDat::Save() {
  return texts_.data()->SaveFile() ? S_OK : E_FAIL;
}

}  // namespace host
