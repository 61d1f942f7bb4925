// Reference-counting bases of the shared code's non-template COM objects
// (setters, service objects, raiser owners). A derived class answers AddRef,
// Release and QueryInterface of its own interfaces by forwarding AddRef and
// Release here:
//
//   class CThing : public IThing, public CUnknownMultiThread {
//    public:
//     CThing() : CUnknownMultiThread("CThing") {}
//     ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
//     ULONG Release() override { return CUnknownMultiThread::Release(); }
//     HRESULT QueryInterface(REFIID riid, void** out) override;
//   };
//
// The count starts at 1 and belongs to the creator. Release deletes the object
// when the count was 1, setting it back to 1 first, so the destructor always
// sees 1; destroying an object whose count is not 1 (a reference still held
// somewhere) is a programming error that stops the process. Objects that live
// in a caller's scope (setters) are therefore destroyed with count 1 too.
//
// Every object also holds one lock on its module while alive, so the module's
// DllCanUnloadNow answers S_FALSE until the last one is gone.
//
// Thread-safety: CUnknownSingleThread objects are used on one thread;
// CUnknownMultiThread counts are interlocked and may be shared.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/com_utility/mutex.h"
#include "platform/com/com.h"

class CUnknownSingleThread {
 public:
  // `class_name` names the derived class in the destruction check's text.
  explicit CUnknownSingleThread(const char* class_name);
  CUnknownSingleThread(const CUnknownSingleThread&) = delete;
  CUnknownSingleThread& operator=(const CUnknownSingleThread&) = delete;
  virtual ~CUnknownSingleThread();

  // Adds one and returns the new count.
  ULONG AddRef();
  // Subtracts one; deletes the object and returns 0 when the count was 1.
  ULONG Release();

 private:
  std::string m_class_name;
  LONG m_dwRef = 1;
};

class CUnknownMultiThread {
 public:
  explicit CUnknownMultiThread(const char* class_name);
  CUnknownMultiThread(const CUnknownMultiThread&) = delete;
  CUnknownMultiThread& operator=(const CUnknownMultiThread&) = delete;
  virtual ~CUnknownMultiThread();

  // Interlocked: adds one and returns the new count.
  ULONG AddRef();
  // Interlocked: subtracts one; deletes the object and returns 0 when the
  // count was 1.
  ULONG Release();

 protected:
  // The object's own lock, for a derived class that guards its state with it.
  mutex& object_lock() { return *m_cs; }

 private:
  std::string m_class_name;
  std::unique_ptr<mutex> m_cs;
  std::atomic<LONG> m_dwRef{1};
};
