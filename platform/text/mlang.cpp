/*
 * Answers DetectInputCodepage by passing the text to detect_code_pages and copying the guesses
 * into the caller's array. The object made by create_multi_language counts its own references and
 * deletes itself on the last Release. That count is its only member, so detections share no state
 * through it.
 */
#include "platform/text/mlang.h"

#include <atomic>
#include <new>

#include "platform/text/codepage.h"

namespace platform {

namespace {

class multi_language final : public IMultiLanguage2 {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    if (riid == IUnknown::iid || riid == IMultiLanguage2::iid) {
      *object = static_cast<IMultiLanguage2*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Kept in a local because refs_ is gone after the delete, and another thread may change it
    // before the return.
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

  HRESULT DetectInputCodepage(DWORD,
                              DWORD,
                              const char* src,
                              int32_t* src_size,
                              DetectEncodingInfo* encodings,
                              int32_t* scores) override {
    if (!src || !src_size || *src_size < 0 || !encodings || !scores ||
        *scores < 1)
      return E_INVALIDARG;
    std::vector<code_page_guess> guesses =
        detect_code_pages(std::string_view(src, static_cast<size_t>(*src_size)),
                          static_cast<size_t>(*scores));
    if (guesses.empty())
      return E_FAIL;
    // Stays within the caller's array because detect_code_pages was asked for at most *scores
    // guesses.
    for (size_t i = 0; i < guesses.size(); ++i)
      encodings[i] = {0, guesses[i].code_page, 100, guesses[i].confidence};
    *scores = static_cast<int32_t>(guesses.size());
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT create_multi_language(IMultiLanguage2** out) {
  if (!out)
    return E_POINTER;
  *out = new (std::nothrow) multi_language();
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace platform
