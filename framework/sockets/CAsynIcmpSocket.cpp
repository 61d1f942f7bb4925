/*
 * Guards an ICMP device with frame-thread and open-state checks and turns the device's exceptions
 * into E_FAIL. Open has to succeed before SetTtl or Close is accepted. Single transfers go through
 * the base class, whole-range ones through the helper in full_, which Close renews.
 */
#include "framework/sockets/CAsynIcmpSocket.h"

#include <exception>

namespace framework {

CAsynIcmpSocket::CAsynIcmpSocket(singleton_instance* s)
    : CAsynIoDevice(s, &device_, false),
      device_(s),
      full_(CAsynCompleteIoDevice::create(this)) {}

CAsynIcmpSocket::~CAsynIcmpSocket() {
  CAsynCompleteIoDevice::discard(full_);
}

HRESULT CAsynIcmpSocket::Read(IAsynIoOperation* op) {
  return read(op);
}

HRESULT CAsynIcmpSocket::Write(IAsynIoOperation* op) {
  return write(op);
}

HRESULT CAsynIcmpSocket::ReadAll(IAsynIoOperation* op) {
  return read_all(full_, op);
}

HRESULT CAsynIcmpSocket::WriteAll(IAsynIoOperation* op) {
  return write_all(full_, op);
}

HRESULT CAsynIcmpSocket::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!is_open())
    return E_UNEXPECTED;
  CAsynCompleteIoDevice::renew(full_, this);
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
  // Set only once the device has opened, so a failed Open leaves the socket closed and may be
  // tried again.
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

}  // namespace framework
