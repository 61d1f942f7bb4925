/*
 * Forwards stream calls to a framework socket and builds sockets that wrap other sockets. The
 * shared base does the forwarding, while each derived constructor obtains the socket, the stacked
 * ones by passing the inner device's socket to the frame. A call therefore goes straight to the
 * outermost socket and not through the inner device's methods. When a layer cannot be made its
 * socket stays null, a layer stacked on it gets none either, and the failure shows as E_POINTER
 * from the top device.
 */
#include "p2sp/asyn_socket_device.h"

#include <cstring>

#include "common/base/vexal_assert.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "p2sp/asyn_io_handler.h"
#include "p2sp/plugin_services.h"
#include "p2sp/speed_limit_adapter.h"

namespace p2sp {

namespace {

// Every socket the frame makes answers the stream table of
// IAsynTcpSocketFull in slots 3 to 12 (the TLS, SOCKS5 and limited sockets
// included).
IAsynTcpSocketFull* full(IAsynTcpSocket* s) {
  // The cast is unchecked, so a socket passed in to asyn_socket_device_imp must have this table
  // too.
  return static_cast<IAsynTcpSocketFull*>(s);
}

uint32_t length_of(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}

// Leaves *out untouched when it returns false. The address is stored as the socket gives it, while
// the port is taken in host order and converted: 80 (0x0050) is stored as the bytes 00 50.
bool address_of(IAsynTcpSocket* socket, bool local, sockaddr_in* out) {
  if (!socket)
    return false;
  uint32_t address = 0;
  uint16_t port = 0;
  HRESULT hr = local ? full(socket)->GetLocalAddress(&address, &port)
                     : full(socket)->GetRemoteAddress(&address, &port);
  if (FAILED(hr))
    return false;
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  out->sin_addr.s_addr = address;
  return true;
}

}  // namespace

// The order matters: this socket is closed while the layers below still exist, then the inner
// device closes and releases its own socket, and only then is the reference to this one dropped.
forwarding_socket_device::~forwarding_socket_device() {
  if (socket_)
    socket_->Close();
  delete inner_;
  if (socket_)
    socket_->Release();
}

HRESULT forwarding_socket_device::read(asyn_io_operation* operation,
                                       uint32_t length,
                                       uint32_t offset) {
  HRESULT hr = E_POINTER;
  // Only the frame operation is tested for null; the wrapper itself must be given, since its kind
  // is written below in either case.
  if (socket_ && operation->operation()) {
    // The window is set before the transfer starts. SetIoRange takes the offset first, the reverse
    // of this method's parameters.
    operation->operation()->SetIoRange(offset, length);
    hr = socket_->Read(operation->operation());
  }
  operation->kind = operation_kind_read;
  return hr;
}

HRESULT forwarding_socket_device::write(asyn_io_operation* operation,
                                        uint32_t length,
                                        uint32_t offset) {
  HRESULT hr = E_POINTER;
  if (socket_ && operation->operation()) {
    operation->operation()->SetIoRange(offset, length);
    hr = socket_->Write(operation->operation());
  }
  operation->kind = operation_kind_write;
  return hr;
}

HRESULT forwarding_socket_device::close() {
  // Closes this device's socket only and keeps the reference, so socket() still answers it
  // afterwards; inner_->close() is not called.
  return socket_ ? socket_->Close() : E_POINTER;
}

HRESULT forwarding_socket_device::connect(const std::string& host,
                                          uint32_t port,
                                          asyn_io_operation* operation,
                                          uint32_t value) {
  HRESULT hr = E_POINTER;
  // The port is cut to 16 bits, so 65616 would become 80; callers keep it at 65535 or below.
  if (socket_ && operation->operation())
    hr = full(socket_)->Connect(operation->operation(), length_of(host),
                                host.c_str(), static_cast<uint16_t>(port),
                                static_cast<int32_t>(value));
  operation->kind = operation_kind_connect;
  return hr;
}

HRESULT forwarding_socket_device::set_receive_buffer(uint32_t bytes) {
  return socket_ ? full(socket_)->SetReceiveBufferSize(bytes) : E_POINTER;
}

HRESULT forwarding_socket_device::set_timeout(uint32_t milliseconds) {
  // The socket takes a signed value: 0xFFFFFFFF reaches it as -1.
  return socket_
             ? full(socket_)->SetReadTimeout(static_cast<int32_t>(milliseconds))
             : E_POINTER;
}

bool forwarding_socket_device::local_address(sockaddr_in* address) {
  return address_of(socket_, true, address);
}

bool forwarding_socket_device::peer_address(sockaddr_in* address) {
  return address_of(socket_, false, address);
}

asyn_socket_device_imp::asyn_socket_device_imp(IAsynTcpSocket* socket)
    : forwarding_socket_device(nullptr) {
  if (socket) {
    // The destructor releases one reference, so a borrowed socket needs one of its own; a socket
    // made by the frame is held by the reference the call hands out.
    socket->AddRef();
    socket_ = socket;
  } else if (IAsynFrame* frame = plugin_services::frame()) {
    frame->CreateTcpSocket(&socket_);
  }
}

asyn_ssl_socket_device::asyn_ssl_socket_device(asyn_socket_device* inner)
    : forwarding_socket_device(inner) {
  IAsynFrame* frame = plugin_services::frame();
  // Starts null, so when the call is skipped the device has no socket, yet it still owns inner and
  // deletes it.
  IAsynSSLSocket* made = nullptr;
  if (frame && inner && inner->socket())
    frame->CreateSSLSocket(inner->socket(), &made);
  socket_ = made;
}

asyn_socks_socket_device::asyn_socks_socket_device(
    asyn_socket_device* inner,
    const std::string& proxy_host,
    uint32_t proxy_port,
    const std::string& user,
    const std::string& password)
    : forwarding_socket_device(inner) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynProxyTcpSocket* made = nullptr;
  // Each text goes as a length and a pointer, so an empty user or password arrives as length 0
  // with an empty string, not as null.
  if (frame && inner && inner->socket())
    frame->CreateSock5TcpSocket(
        inner->socket(), 1, length_of(proxy_host), proxy_host.c_str(),
        static_cast<uint16_t>(proxy_port), length_of(user), user.c_str(),
        length_of(password), password.c_str(), &made);
  socket_ = made;
}

asyn_proxy_ssl_socket_device::asyn_proxy_ssl_socket_device(
    asyn_socket_device* inner,
    const std::string& proxy_host,
    uint32_t proxy_port,
    const std::string& user,
    const std::string& password)
    : forwarding_socket_device(inner) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynProxySSLSocket* made = nullptr;
  if (frame && inner && inner->socket())
    frame->CreateProxySSLSocket(
        inner->socket(), 2, length_of(proxy_host), proxy_host.c_str(),
        static_cast<uint16_t>(proxy_port), length_of(user), user.c_str(),
        length_of(password), password.c_str(), &made);
  socket_ = made;
}

HRESULT asyn_proxy_ssl_socket_device::handshake(asyn_io_operation* operation) {
  // Runs on the socket that connect used. The downcast to IAsynProxySSLSocket holds because the
  // constructor stores nothing else in socket_. A null operation is tolerated here, unlike in read
  // and write, and gives E_POINTER.
  HRESULT hr = E_POINTER;
  if (socket_ && operation)
    hr = static_cast<IAsynProxySSLSocketFull*>(
             static_cast<IAsynProxySSLSocket*>(socket_))
             ->Handshake(operation->operation());
  if (operation)
    operation->kind = operation_kind_connect;
  return hr;
}

limit_asyn_socket_device::limit_asyn_socket_device(asyn_socket_device* inner,
                                                   speed_limit_adapter* limit)
    : forwarding_socket_device(inner) {
  // The code below dereferences both pointers without testing them again, so it relies on this
  // check not returning when one is null.
  if (!(limit != nullptr && inner != nullptr))
    vexal_assert_fail("speed_limit_ptr != NULL && _socket_imp_ptr != NULL",
                      "vexal_assert", "limit_asyn_socket_device", 11);
  IAsynFrame* frame = plugin_services::frame();
  // Only the limit object is handed on; the adapter itself is neither kept nor deleted by this
  // device.
  if (frame && inner->socket())
    frame->CreateSpeedLimitSocket(inner->socket(), limit->limit(), nullptr,
                                  &socket_);
}

}  // namespace p2sp
