/*
 * Presents a TCP connection made through a SOCKS5 proxy as an ordinary socket. Connect and Login
 * both go through negotiate, which sets a socks_wrapper to work on the device of the inner
 * CAsynTcpSocket; reads, writes and settings are passed to that inner socket. The presence of
 * wrapper_ marks the object as taken from the start of a negotiation until Close, so one object
 * carries one negotiation at a time.
 */
#include "framework/socks/CAsynSock5TcpSocket.h"

#include "framework/core/asyn_io_manager.h"

namespace framework {

CAsynSock5TcpSocket::CAsynSock5TcpSocket(singleton_instance* s,
                                         std::string proxy_host,
                                         uint16_t proxy_port,
                                         std::string user,
                                         std::string password)
    : with_singleton(s),
      inner_(platform::make_com_object<CAsynTcpSocket>(s)),
      proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      user_(std::move(user)),
      password_(std::move(password)) {}

// The wrapper holds a pointer to the device inside inner_, so it is destroyed first, whatever the
// order of the members.
CAsynSock5TcpSocket::~CAsynSock5TcpSocket() {
  wrapper_.reset();
}

void* CAsynSock5TcpSocket::query_more(REFIID riid) {
  if (riid == IAsynTcpSocket::iid)
    return static_cast<IAsynTcpSocket*>(this);
  if (riid == IAsynIoDevice::iid)
    return static_cast<IAsynIoDevice*>(this);
  return nullptr;
}

// The data calls need no SOCKS handling: once the negotiation is over, the proxy relays the bytes
// unchanged.
HRESULT CAsynSock5TcpSocket::Read(IAsynIoOperation* op) {
  return inner_->Read(op);
}
HRESULT CAsynSock5TcpSocket::Write(IAsynIoOperation* op) {
  return inner_->Write(op);
}
HRESULT CAsynSock5TcpSocket::ReadAll(IAsynIoOperation* op) {
  return inner_->ReadAll(op);
}
HRESULT CAsynSock5TcpSocket::WriteAll(IAsynIoOperation* op) {
  return inner_->WriteAll(op);
}

HRESULT CAsynSock5TcpSocket::Close() {
  // Noted before the wrapper is dropped, because it later tells a login, which has a connection to
  // close, from an object on which nothing was started.
  const bool negotiated = wrapper_ != nullptr;
  if (wrapper_) {
    // The negotiation is cancelled while the device it uses is still there and not yet closed.
    wrapper_->cancel();
    wrapper_.reset();
  }
  if (inner_->is_open())
    return inner_->Close();
  if (!negotiated)
    return E_UNEXPECTED;
  // A login leaves the inner socket unmarked: close its connection here.
  inner_->socket_device()->close();
  return S_OK;
}

HRESULT CAsynSock5TcpSocket::Connect(IAsynIoOperation* op,
                                     uint32_t host_length,
                                     const char* host,
                                     uint16_t port,
                                     int32_t priority_bonus) {
  // An empty host is refused here, before the thread check in negotiate. The text is taken by its
  // length and need not end in a zero.
  if (host_length == 0 || !host)
    return E_INVALIDARG;
  std::string target(host, host_length);
  return negotiate(op, &target, port, priority_bonus);
}

// The null host is what selects a login in negotiate; the port and priority are then unused.
HRESULT CAsynSock5TcpSocket::Login(IAsynIoOperation* op) {
  return negotiate(op, nullptr, 0, 0);
}

HRESULT CAsynSock5TcpSocket::negotiate(IAsynIoOperation* operation,
                                       const std::string* host,
                                       uint16_t port,
                                       int32_t priority_bonus) {
  singleton_instance* s = singleton();
  if (!is_frame_thread(s))
    return E_ACCESSDENIED;
  // Both tests are needed: a login sets wrapper_ but leaves the inner socket unmarked. A failed
  // negotiation does not clear wrapper_ here, so Close has to come before another try.
  if (wrapper_ || inner_->is_open())
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  // The proxy's details are passed without being moved out, so the object can negotiate again
  // after a Close.
  wrapper_ = std::make_unique<socks_wrapper>(
      s, inner_->socket_device(), proxy_host_, proxy_port_, user_, password_);
  asyn_io_operation* rec = op->record();
  return start_or_complete_later(s, op, [&] {
    if (host) {
      // Marked open before the connection exists, so that a Close during the negotiation takes the
      // inner socket's own path.
      inner_->set_open(true);
      wrapper_->connect(*host, port, rec, priority_bonus);
    } else {
      wrapper_->login(rec);
    }
  });
}

// The connection asked about is the inner socket's, which runs to the proxy and not to the target
// host.
HRESULT CAsynSock5TcpSocket::GetLocalAddress(uint32_t* address,
                                             uint16_t* port) {
  return inner_->GetLocalAddress(address, port);
}
HRESULT CAsynSock5TcpSocket::GetRemoteAddress(uint32_t* address,
                                              uint16_t* port) {
  return inner_->GetRemoteAddress(address, port);
}
HRESULT CAsynSock5TcpSocket::SetReadTimeout(int32_t milliseconds) {
  return inner_->SetReadTimeout(milliseconds);
}
HRESULT CAsynSock5TcpSocket::SetReceiveBufferSize(uint32_t bytes) {
  return inner_->SetReceiveBufferSize(bytes);
}

}  // namespace framework
