// The object template of the component model: the base of every COM-style
// class that is not built on the shared kit's own reference-counting bases.
//
//   class CThing : public platform::com_object_root<IThing, IOther> {
//     ... IThing and IOther methods ...
//   };
//   platform::com_ptr<CThing> thing = platform::make_com_object<CThing>();
//
// QueryInterface answers from the listed interfaces (and IUnknown, as the
// first of them); an object that must answer more (a base interface of a
// listed one, say) overrides query_more(). The count is interlocked, starts at
// 0 and the object deletes itself when the last reference goes. While it is
// alive the object holds one lock on its module, so the module's
// DllCanUnloadNow answers S_FALSE.
//
// Thread-safety: AddRef, Release and QueryInterface may be called from any
// thread; the rest is the derived class's business.
#pragma once

#include <atomic>
#include <new>
#include <tuple>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/module_lock.h"

namespace platform {

template <class... Interfaces>
class com_object_root : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "an object answers an interface");
  using first_interface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  com_object_root() { module_lock(); }
  com_object_root(const com_object_root&) = delete;
  com_object_root& operator=(const com_object_root&) = delete;
  virtual ~com_object_root() { module_unlock(); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    void* found = nullptr;
    ((found == nullptr && riid == Interfaces::iid
          ? (found = static_cast<Interfaces*>(this), 0)
          : 0),
     ...);
    if (!found && riid == IUnknown::iid)
      found = static_cast<IUnknown*>(static_cast<first_interface*>(this));
    if (!found)
      found = query_more(riid);
    if (!found)
      return E_NOINTERFACE;
    AddRef();
    *object = found;
    return S_OK;
  }

  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }

  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  // The interface pointer for an IID the list does not name, or null. Called
  // without a reference being added; QueryInterface adds it.
  virtual void* query_more(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{0};
};

// A new object of class T held by one reference; null when memory runs out.
template <class T, class... Args>
com_ptr<T> make_com_object(Args&&... args) {
  return com_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// A new object of class T (default-constructed) asked for `riid` into
// *object. The object is destroyed again when it does not answer `riid`.
template <class T>
HRESULT create_com_object(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  T* created = new (std::nothrow) T();
  if (!created)
    return E_OUTOFMEMORY;
  created->AddRef();
  HRESULT hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

}  // namespace platform
