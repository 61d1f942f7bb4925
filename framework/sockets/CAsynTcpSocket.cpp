#include "framework/sockets/CAsynTcpSocket.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "common/com_utility/setter.h"
#include "common/base/socket_exception.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"

namespace framework {

void post_operation_result(CAsynIoOperation* op, int32_t error) {
  op->SetResult(error, 0);
  op->AddRef();  // dropped once the completion has been delivered
  asyn_io_manager* m = op->singleton() ? op->singleton()->io_manager : nullptr;
  if (!m || !m->post_completion(op->record()))
    op->Release();
}

void complete_accept(singleton_instance* s, CAsynIoOperation* op) {
  asyn_io_operation* rec = op->record();
  int32_t error = 0;
  rec->get_result(&error, nullptr);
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
  op->dispatch();
}

// ---------------------------------------------------------------------------
// CAsynTcpSocket

CAsynTcpSocket::CAsynTcpSocket(singleton_instance* s)
    : CAsynTcpSocket(s, new asyn_socket_device_imp(s), false) {}

CAsynTcpSocket::CAsynTcpSocket(singleton_instance* s,
                               asyn_socket_device_imp* device)
    : CAsynTcpSocket(s, device, true) {}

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
  set_open(true);
  return start_or_complete_later(singleton(), op, [&] {
    device_->connect(op->record(), std::string(host, host_length), port,
                     priority_bonus);
  });
}

namespace {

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
  return address_out(device_.get(), true, address, port);
}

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

// ---------------------------------------------------------------------------
// CAsynTcpListener

CAsynTcpListener::CAsynTcpListener(singleton_instance* s)
    : with_singleton(s), device_(std::make_unique<asyn_socket_device_imp>(s)) {}

CAsynTcpListener::~CAsynTcpListener() = default;

bool CAsynTcpListener::in_frame_thread() const {
  return is_frame_thread(singleton());
}

void* CAsynTcpListener::query_more(REFIID riid) {
  if (riid == IAsynTcpListener::iid)
    return static_cast<IAsynTcpListener*>(this);
  return nullptr;
}

HRESULT CAsynTcpListener::Listen(uint16_t port, IAsynIoOperation* op) {
  return ListenOn(0, port, op);
}

HRESULT CAsynTcpListener::ListenOn(uint32_t address,
                                   uint16_t port,
                                   IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (listening_)
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  int32_t error = 0;
  try {
    device_->listen_on(address, port);
    listening_ = true;
  } catch (const socket_exception& e) {
    error = e.code();
  } catch (const io_exception& e) {
    error = io_error_code(e);
  }
  post_operation_result(op, error);
  return S_OK;
}

HRESULT CAsynTcpListener::GetLocalAddress(IStringSetter* address,
                                          uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!address || !port)
    return E_INVALIDARG;
  sockaddr_in a{};
  try {
    if (!device_->local_address(&a))
      return E_FAIL;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
  *port = ntohs(a.sin_port);
  return address->Set(static_cast<uint32_t>(strlen(text)), text);
}

HRESULT CAsynTcpListener::Accept(IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_)
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  op->push_stage(this, io_stage_values{});
  asyn_io_operation* rec = op->record();
  int32_t error = 0;
  try {
    device_->accept(rec);
    return S_OK;
  } catch (const socket_exception& e) {
    error = e.code();
  }
  rec->set_result(error, 0);
  if (!singleton()->io_manager->post_completion(rec)) {
    op->pop_stage();
    op->Release();
  }
  return S_OK;
}

void CAsynTcpListener::on_stage_complete(CAsynIoOperation* op,
                                         const io_stage_values&) {
  complete_accept(singleton(), op);
}

HRESULT CAsynTcpListener::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_)
    return E_UNEXPECTED;
  device_->close();
  listening_ = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CAsynUdpSocket

CAsynUdpSocket::CAsynUdpSocket(singleton_instance* s)
    : CAsynIoDevice(s, &device_, false),
      device_(s),
      full_(CAsynCompleteIoDevice::create(
          static_cast<IAsynUdpSocketFull*>(this))) {}

CAsynUdpSocket::~CAsynUdpSocket() {
  CAsynCompleteIoDevice::discard(full_);
}

void* CAsynUdpSocket::query_more(REFIID riid) {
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
