// The framework's asynchronous DNS lookup (the module `framework`): the object
// made by IAsynFrame slot 25 and the result it leaves on the operation.
//
// The object answers IAsynDns::iid with the table declared here as
// IAsynDnsResolve (IAsynDns plus its own slot 3), so a caller holding the
// IAsynDns pointer from slot 25 calls Resolve through this declaration.
//
// Usage, on the frame thread:
//   IAsynDns* dns;  frame->CreateDns(&dns);
//   static_cast<IAsynDnsResolve*>(dns)->Resolve(op, len, host);
//   ... the operation completes on the frame thread; its error is the
//   lookup's status (0 resolved, 1 every try failed, 2 resolver stopped,
//   3 empty host, 7 failed recently) and GetResultObject gives an
//   IAsynDnsResult holding the IPv4 addresses.
//
// Thread-safety: Resolve answers E_ACCESSDENIED off the frame thread; the
// result's slots belong to the frame thread too.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"

struct IAsynDnsResolve : IAsynDns {
  // E_INVALIDARG for an operation not made by this framework, a busy one
  // (pending, or its user data never set), a length of 0 or a null host. The
  // host is `length` bytes, not terminated. The lookup may complete (be
  // posted) before Resolve returns.
  virtual HRESULT Resolve(IAsynIoOperation* operation,
                          int32_t length,
                          const char* host) = 0;  // 3
};

struct IAsynDnsResult : IUnknown {
  static constexpr GUID iid =
      platform::guid("{24CEF41C-4C1B-499B-B3A4-85119CB98B3A}");
  // The host text as passed to Resolve; S_OK whatever the setter answers.
  virtual HRESULT GetHostName(IStringSetter* setter) = 0;  // 3
  // Either pointer may be null. The error is always 0.
  virtual HRESULT GetResult(int32_t* error, int32_t* count) = 0;  // 4
  // The address (IPv4, network order); E_INVALIDARG for an index at or
  // beyond the count or a null pointer.
  virtual HRESULT GetAddress(uint32_t index, uint32_t* address) = 0;  // 5
};
