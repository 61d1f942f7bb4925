/*
 * Connects TCP streams, moves their data and wraps accepted connections, with a device doing the
 * I/O. Slots check the thread first, then state or arguments, and results arrive later through the
 * operation. ReadAll and WriteAll go through the helper object full_, the plain Read and Write
 * straight to the base class. The two free functions at the top finish operations for the
 * listener, and the UDP socket uses the first as well.
 */
#include "framework/sockets/CAsynTcpSocket.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "common/base/socket_exception.h"
#include "common/com_utility/setter.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"

namespace framework {

void post_operation_result(CAsynIoOperation* op, int32_t error) {
  op->SetResult(error, 0);
  op->AddRef();  // dropped once the completion has been delivered
  asyn_io_manager* m = op->singleton() ? op->singleton()->io_manager : nullptr;
  // The reference belongs to the delivery. With no manager, or when the post is refused, no
  // delivery will drop it, so it is dropped here.
  if (!m || !m->post_completion(op->record()))
    op->Release();
}

void complete_accept(singleton_instance* s, CAsynIoOperation* op) {
  asyn_io_operation* rec = op->record();
  int32_t error = 0;
  rec->get_result(&error, nullptr);
  // The device is detached from the record after a success alone; from here the new socket has to
  // own it.
  asyn_io_device* dev = error == 0 ? rec->detach_device() : nullptr;
  if (dev) {
    auto socket = platform::make_com_object<CAsynTcpSocket>(
        s, static_cast<asyn_socket_device_imp*>(dev));
    op->SetResultObject(static_cast<IAsynTcpSocketFull*>(socket.get()));
  } else {
    // A success without a connection must not look like one.
    if (error == 0)
      op->SetResult(-1, 0);
    op->SetResultObject(nullptr);
  }
  // Told last, so that the caller already finds the final result and result object on the
  // operation.
  op->dispatch();
}

CAsynTcpSocket::CAsynTcpSocket(singleton_instance* s)
    : CAsynTcpSocket(s, new asyn_socket_device_imp(s), false) {}

CAsynTcpSocket::CAsynTcpSocket(singleton_instance* s,
                               asyn_socket_device_imp* device)
    : CAsynTcpSocket(s, device, true) {}

// The base class and device_ get the same pointer, and device_ is the owner. full_ is created
// last, from an object whose base and device are already set.
CAsynTcpSocket::CAsynTcpSocket(singleton_instance* s,
                               asyn_socket_device_imp* device,
                               bool open)
    : CAsynIoDevice(s, device, open),
      device_(device),
      full_(CAsynCompleteIoDevice::create(this)) {}

CAsynTcpSocket::~CAsynTcpSocket() {
  CAsynCompleteIoDevice::discard(full_);
}

void* CAsynTcpSocket::query_more(REFIID riid) {
  if (riid == IAsynIoDevice::iid)
    return static_cast<IAsynIoDevice*>(this);
  return nullptr;
}

HRESULT CAsynTcpSocket::Read(IAsynIoOperation* op) {
  return read(op);
}

HRESULT CAsynTcpSocket::Write(IAsynIoOperation* op) {
  return write(op);
}

HRESULT CAsynTcpSocket::ReadAll(IAsynIoOperation* op) {
  return read_all(full_, op);
}

HRESULT CAsynTcpSocket::WriteAll(IAsynIoOperation* op) {
  return write_all(full_, op);
}

HRESULT CAsynTcpSocket::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!is_open())
    return E_UNEXPECTED;
  // Reached after both checks, so a refused Close leaves full_ as it was.
  CAsynCompleteIoDevice::renew(full_, this);
  return close();
}

HRESULT CAsynTcpSocket::Connect(IAsynIoOperation* operation,
                                uint32_t host_length,
                                const char* host,
                                uint16_t port,
                                int32_t priority_bonus) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (is_open())
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (host_length == 0 || !host || !op)
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  // Opened before the connect has an outcome: a second Connect is refused while this one is
  // pending, and a failed one still needs Close before the next try.
  set_open(true);
  // The lambda captures locals by reference, so it has to run before Connect returns. The host is
  // taken by length and needs no terminator.
  return start_or_complete_later(singleton(), op, [&] {
    device_->connect(op->record(), std::string(host, host_length), port,
                     priority_bonus);
  });
}

namespace {

// Gives the address in network byte order but the port in host order. On failure neither output is
// written.
HRESULT address_out(asyn_socket_device_imp* d,
                    bool peer,
                    uint32_t* address,
                    uint16_t* port) {
  sockaddr_in a{};
  try {
    if (!(peer ? d->peer_address(&a) : d->local_address(&a)))
      return E_FAIL;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  *address = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  return S_OK;
}

}  // namespace

HRESULT CAsynTcpSocket::GetLocalAddress(uint32_t* address, uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!address || !port)
    return E_INVALIDARG;
  return address_out(device_.get(), false, address, port);
}

HRESULT CAsynTcpSocket::GetRemoteAddress(uint32_t* address, uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!address || !port)
    return E_INVALIDARG;
  *address = 0;
  *port = 0;
  // A failure here leaves the zeros set above, whereas GetLocalAddress leaves the caller's old
  // values in place.
  return address_out(device_.get(), true, address, port);
}

// Takes -1 or 1 to 86399999. The socket need not be open, so a limit can be set before Connect.
HRESULT CAsynTcpSocket::SetReadTimeout(int32_t milliseconds) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  // -1 waits without limit; otherwise the timer store takes less than a day.
  if (milliseconds == 0 || milliseconds < -1 || milliseconds >= 86400000)
    return E_INVALIDARG;
  device_->set_read_timeout(milliseconds);
  return S_OK;
}

HRESULT CAsynTcpSocket::SetReceiveBufferSize(uint32_t bytes) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (bytes == 0)
    return E_INVALIDARG;
  device_->set_receive_buffer_size(bytes);
  return S_OK;
}

}  // namespace framework
