/*
 * Puts a COM socket interface over an ICMP device. Read and Write go to the base class, while
 * ReadAll and WriteAll go through full_, a counted helper built around this same socket. Open
 * raises the open flag only after the descriptor has opened, and an exception from the device
 * becomes E_FAIL instead of crossing the interface.
 */
#include "framework/CAsynIcmpSocket.h"

#include <exception>

namespace {

CAsynCompleteIoDevice* new_full(IAsynIoDevice* device) {
  auto* full = new CAsynCompleteIoDevice(device);
  full->AddRef();
  return full;
}

}  // namespace

CAsynIcmpSocket::CAsynIcmpSocket(singleton_instance* s)
    : CAsynIoDevice(s, &device_, false), device_(s), full_(new_full(this)) {}

CAsynIcmpSocket::~CAsynIcmpSocket() {
  full_->close();
  full_->Release();
}

HRESULT CAsynIcmpSocket::Read(IAsynIoOperation* op) {
  return read(op);
}

HRESULT CAsynIcmpSocket::Write(IAsynIoOperation* op) {
  return write(op);
}

HRESULT CAsynIcmpSocket::ReadAll(IAsynIoOperation* op) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  return full_->ReadAll(op);
}

HRESULT CAsynIcmpSocket::WriteAll(IAsynIoOperation* op) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  return full_->WriteAll(op);
}

HRESULT CAsynIcmpSocket::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!is_open())
    return E_UNEXPECTED;
  // The closed helper is replaced at once, so full_ is never left null for a later ReadAll or for
  // the destructor, which uses it unchecked.
  full_->close();
  full_->Release();
  full_ = new_full(this);
  return close();
}

HRESULT CAsynIcmpSocket::Open() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (is_open())
    return E_UNEXPECTED;
  try {
    device_.open();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  set_open(true);
  return S_OK;
}

HRESULT CAsynIcmpSocket::SetTtl(uint32_t ttl) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!is_open())
    return E_UNEXPECTED;
  try {
    device_.set_ttl(ttl);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}
