// The component model's basic types, in place of the system headers of the
// platform the components were designed for: HRESULT and its values, GUID with
// its registry text form, IUnknown, IClassFactory and a reference-holding smart
// pointer.
//
// Interfaces are abstract classes whose virtual functions are declared in slot
// order (slot 0 QueryInterface, 1 AddRef, 2 Release, then the interface's own)
// and that declare no virtual destructor, so that "slot N" of an interface is
// its Nth virtual function. Each interface names its IID as a static member
// `iid`, which `__uuidof`-style code reads as `I::iid`.
//
// Thread-safety: the free functions are thread-safe; com_ptr is a value type
// owned by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Fixed-width names the interfaces are declared with.
typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The HRESULT that carries a Win32 error number (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
  return static_cast<HRESULT>(err) <= 0
             ? static_cast<HRESULT>(err)
             : static_cast<HRESULT>((err & 0x0000FFFFu) | (7u << 16) |
                                    0x80000000u);
}

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
      return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i])
        return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1)
      return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
      return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
      return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i])
        return a.Data4[i] < b.Data4[i];
    return false;
  }
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef const GUID& REFGUID;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace platform {

namespace detail {
constexpr int hex_digit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
}  // namespace detail

// Parses the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits
// of either case). Returns false and leaves *out untouched on any other text.
constexpr bool parse_guid(std::string_view s, GUID* out) {
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' ||
      s[14] != '-' || s[19] != '-' || s[24] != '-')
    return false;
  uint8_t b[16] = {};
  int n = 0;
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      continue;
    int hi = detail::hex_digit(s[i]);
    int lo = detail::hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    b[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  GUID g{};
  g.Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
            (uint32_t(b[2]) << 8) | b[3];
  g.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i)
    g.Data4[i] = b[8 + i];
  *out = g;
  return true;
}

// A GUID from a literal in registry form; a malformed literal does not compile
// when used in a constant expression.
consteval GUID guid(const char* text) {
  std::string_view s(text);
  GUID g{};
  if (!parse_guid(s, &g))
    throw "malformed GUID literal";
  return g;
}

// Registry form with braces and upper-case hexadecimal digits.
std::string guid_to_string(const GUID& g);

}  // namespace platform

struct IUnknown {
  static constexpr GUID iid =
      platform::guid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  static constexpr GUID iid =
      platform::guid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid,
                                 void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

constexpr GUID IID_IUnknown = IUnknown::iid;
constexpr GUID IID_IClassFactory = IClassFactory::iid;

// The signatures of a module's exported entry points.
typedef HRESULT (*DllGetClassObjectFn)(REFCLSID clsid, REFIID iid,
                                       void** object);
typedef HRESULT (*DllCanUnloadNowFn)();

// Exports a function from a module despite the hidden default visibility.
#define ZEMBRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace platform {

// Holds one reference to an interface; releases it when it goes.
template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(std::nullptr_t) {}
  // Takes a new reference to p.
  com_ptr(T* p) : p_(p) {
    if (p_)
      p_->AddRef();
  }
  com_ptr(const com_ptr& o) : com_ptr(o.p_) {}
  com_ptr(com_ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~com_ptr() { reset(); }

  com_ptr& operator=(const com_ptr& o) {
    if (o.p_)
      o.p_->AddRef();
    reset();
    p_ = o.p_;
    return *this;
  }
  com_ptr& operator=(com_ptr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  com_ptr& operator=(T* p) { return *this = com_ptr(p); }

  // Adopts a pointer whose reference the caller already owns.
  static com_ptr adopt(T* p) {
    com_ptr r;
    r.p_ = p;
    return r;
  }
  void attach(T* p) {
    reset();
    p_ = p;
  }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  // Releases the held pointer and gives the slot for an out-parameter.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // QueryInterface for another interface into `out`.
  template <class U>
  HRESULT query(com_ptr<U>* out) const {
    if (!p_)
      return E_POINTER;
    return p_->QueryInterface(U::iid, out->put_void());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace platform
