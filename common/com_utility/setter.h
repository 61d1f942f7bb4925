// Setter objects: how a callee hands a string or a string list back to its
// caller across a component interface without either side's string type
// crossing the boundary.
//
//   std::string name;
//   {
//     CStringSetter setter(name);
//     host->GetName(&setter);  // the callee calls setter->Set(len, text)
//   }
//
// The caller builds the setter in its own scope and destroys it when the call
// returns. A callee may add and release references in pairs but must keep
// none: the setter is destroyed with the caller's scope, and a reference still
// held then stops the process (see UnknownBase.h).
//
// Thread-safety: a setter is used on the caller's thread only.
#pragma once

#include <string>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/com_utility/com_string.h"
#include "platform/com/com.h"

struct IStringSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{83A323B1-3B99-496F-91BE-5786FC213443}");
  // The target becomes exactly `length` bytes from `text`; a length of 0
  // empties it without reading `text`.
  virtual HRESULT Set(uint32_t length, const char* text) = 0;  // 3
};

struct IWStringSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{78EBB681-9396-425D-8874-629ED46E6BB5}");
  // As IStringSetter, with `length` counted in characters.
  virtual HRESULT Set(uint32_t length, const char16_t* text) = 0;  // 3
};

struct IStringArraySetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{93526DD3-B4DB-4B1B-AAF9-41028E847426}");
  // The target becomes the list's strings, in order.
  virtual HRESULT Set(tagSTRING_ARRAY list) = 0;  // 3
};

class CStringSetter : public IStringSetter, public CUnknownSingleThread {
 public:
  // Binds the setter to the caller's string; it does not own it.
  explicit CStringSetter(std::string& target);
  explicit CStringSetter(std::string* target);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }
  HRESULT Set(uint32_t length, const char* text) override;

 private:
  std::string* m_target;
};

class CWStringSetter : public IWStringSetter, public CUnknownSingleThread {
 public:
  explicit CWStringSetter(std::u16string& target);
  explicit CWStringSetter(std::u16string* target);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }
  HRESULT Set(uint32_t length, const char16_t* text) override;

 private:
  std::u16string* m_target;
};

class CStringArraySetter : public IStringArraySetter,
                           public CUnknownSingleThread {
 public:
  explicit CStringArraySetter(std::vector<std::string>& target);
  explicit CStringArraySetter(std::vector<std::string>* target);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }
  HRESULT Set(tagSTRING_ARRAY list) override;

 private:
  std::vector<std::string>* m_target;
};
