/*
 * Writes what a callee hands over into an object the caller owns: a byte string, a UTF-16 string
 * or a vector of strings. Each setter keeps a plain pointer to its target, so the target must
 * outlive the setter. Set replaces the old content rather than adding to it, and QueryInterface
 * follows one shared rule for the three classes.
 */
#include "common/com_utility/setter.h"

namespace {

// The setters' QueryInterface: the setter's own interface or IUnknown.
template <class I>
HRESULT query_setter(I* self, REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid != I::iid && riid != IUnknown::iid)
    return E_NOINTERFACE;
  *object = self;
  self->AddRef();
  return S_OK;
}

}  // namespace

CStringSetter::CStringSetter(std::string& target)
    : CUnknownSingleThread("CStringSetter"), m_target(&target) {}

// The pointer must not be null, since Set dereferences it.
CStringSetter::CStringSetter(std::string* target)
    : CUnknownSingleThread("CStringSetter"), m_target(target) {}

HRESULT CStringSetter::QueryInterface(REFIID riid, void** object) {
  return query_setter<IStringSetter>(this, riid, object);
}

HRESULT CStringSetter::Set(uint32_t length, const char* text) {
  // A null text empties the target whatever the length, because assign would read from it.
  // Otherwise the length alone decides, so zeros inside the text are kept.
  if (length == 0 || !text)
    m_target->clear();
  else
    m_target->assign(text, length);
  return S_OK;
}

CWStringSetter::CWStringSetter(std::u16string& target)
    : CUnknownSingleThread("CWStringSetter"), m_target(&target) {}

CWStringSetter::CWStringSetter(std::u16string* target)
    : CUnknownSingleThread("CWStringSetter"), m_target(target) {}

HRESULT CWStringSetter::QueryInterface(REFIID riid, void** object) {
  return query_setter<IWStringSetter>(this, riid, object);
}

HRESULT CWStringSetter::Set(uint32_t length, const char16_t* text) {
  // The length counts char16_t units, so a surrogate pair counts as 2.
  if (length == 0 || !text)
    m_target->clear();
  else
    m_target->assign(text, length);
  return S_OK;
}

CStringArraySetter::CStringArraySetter(std::vector<std::string>& target)
    : CUnknownSingleThread("CStringArraySetter"), m_target(&target) {}

CStringArraySetter::CStringArraySetter(std::vector<std::string>* target)
    : CUnknownSingleThread("CStringArraySetter"), m_target(target) {}

HRESULT CStringArraySetter::QueryInterface(REFIID riid, void** object) {
  return query_setter<IStringArraySetter>(this, riid, object);
}

HRESULT CStringArraySetter::Set(tagSTRING_ARRAY list) {
  string_array_to_vector(list, *m_target);
  return S_OK;
}
