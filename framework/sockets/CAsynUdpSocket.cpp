/*
 * Sends and receives datagrams through a device held as a direct member. A successful bind opens
 * the socket, and until then the base class refuses reads and writes. Both public Bind slots share
 * the private bind, which turns exceptions into an error code; one reduces that code to E_FAIL,
 * the other delivers it through the operation.
 */
#include "framework/sockets/CAsynUdpSocket.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "common/base/socket_exception.h"
#include "framework/sockets/CAsynTcpSocket.h"

namespace framework {

// The base is built before device_, so it receives the address of an object not yet constructed
// and must not use it in its constructor.
CAsynUdpSocket::CAsynUdpSocket(singleton_instance* s)
    : CAsynIoDevice(s, &device_, false),
      device_(s),
      full_(CAsynCompleteIoDevice::create(
          static_cast<IAsynUdpSocketFull*>(this))) {}

CAsynUdpSocket::~CAsynUdpSocket() {
  CAsynCompleteIoDevice::discard(full_);
}

void* CAsynUdpSocket::query_more(REFIID riid) {
  // The inner cast names the interface through which IAsynIoDevice is reached.
  if (riid == IAsynIoDevice::iid)
    return static_cast<IAsynIoDevice*>(static_cast<IAsynUdpSocketFull*>(this));
  return nullptr;
}

HRESULT CAsynUdpSocket::Read(IAsynIoOperation* op) {
  return read(op);
}

HRESULT CAsynUdpSocket::Write(IAsynIoOperation* op) {
  return write(op);
}

HRESULT CAsynUdpSocket::ReadAll(IAsynIoOperation* op) {
  return read_all(full_, op);
}

HRESULT CAsynUdpSocket::WriteAll(IAsynIoOperation* op) {
  return write_all(full_, op);
}

HRESULT CAsynUdpSocket::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!is_open())
    return E_UNEXPECTED;
  CAsynCompleteIoDevice::renew(full_, static_cast<IAsynUdpSocketFull*>(this));
  return close();
}

bool CAsynUdpSocket::bind(uint32_t address, uint16_t port, int32_t* error) {
  try {
    if (!device_.bind(address, port)) {
      *error = E_FAIL;
      return false;
    }
  } catch (const socket_exception& e) {
    *error = e.code();
    return false;
  } catch (const io_exception& e) {
    *error = io_error_code(e);
    return false;
  }
  // Opened after success alone, so a failed bind can be repeated without a Close.
  set_open(true);
  return true;
}

HRESULT CAsynUdpSocket::Bind(uint16_t port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (is_open())
    return E_UNEXPECTED;
  int32_t error = 0;
  return bind(INADDR_ANY, port, &error) ? S_OK : E_FAIL;
}

HRESULT CAsynUdpSocket::Bind(uint32_t address,
                             uint16_t port,
                             IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (is_open())
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  int32_t error = 0;
  // The return value is not needed: error stays 0 on success and is filled in on failure.
  bind(address, port, &error);
  post_operation_result(op, error);
  return S_OK;
}

HRESULT CAsynUdpSocket::GetLocalAddress(uint32_t* address, uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  try {
    device_.local_address(address, port);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace framework
