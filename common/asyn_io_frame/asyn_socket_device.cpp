/*
 * Turns the calls of a stack of stream devices into framework socket calls, and wraps the
 * framework's speed limits and listener in the same style. Reads, writes, connects and handshakes
 * go straight to the framework socket the called device holds, not through the inner device, which
 * is kept for its lifetime and for the socket the upper one is built over. Each of these starts
 * goes through one helper that either throws or marks the operation started, so a failed start
 * leaves no pending mark of its own. Constructors follow the same rule: they end with a usable
 * socket or they throw. The process-wide upload limit is the one piece of shared state that links
 * separate upload meters.
 */
#include "common/asyn_io_frame/asyn_socket_device.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/base/socket_exception.h"
#include "common/base/vexal_assert.h"
#include "common/com_utility/setter.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"

namespace frame_client {

namespace {

// Raised in the adapter's constructor and lowered in its destructor; atomic, so adapters on
// different threads keep it exact.
std::atomic<long> s_upload_adapters{0};
// One reference. Set by the engine's sync thread, read by the request
// handlers' threads and the frame thread.
std::atomic<ISpeedLimit*> s_process_upload_limit{nullptr};

// Every socket the frame makes answers the stream table of IAsynTcpSocketFull
// in slots 3 to 12; the TLS sockets add their handshake in slot 13.
IAsynTcpSocketFull* full(IAsynTcpSocket* s) {
  // An unchecked downcast: it holds only for sockets that really carry this table, so a new socket
  // kind must keep those slots in the same order.
  return static_cast<IAsynTcpSocketFull*>(s);
}

uint32_t len(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}

// What every start shares once the frame has been asked: a refusal throws
// (the error text with `code`), else the operation is marked started as `kind`.
HRESULT mark_started(HRESULT hr,
                     asyn_io_operation* op,
                     int32_t kind,
                     const char* error_text,
                     int32_t code) {
  // The throw comes before set_started, so an operation whose start was refused gets neither the
  // new kind nor the pending flag.
  if (FAILED(hr))
    throw socket_exception(error_text, code);
  op->set_started(kind);
  return hr;
}

// Holds `given` with a reference of its own or, without one, a new object
// the frame makes; a failure to make it throws with `error_text`.
template <typename T>
T* hold_or_create(T* given,
                  HRESULT (IAsynFrame::*create)(T**),
                  const char* error_text) {
  // Both branches leave the caller owing exactly one Release: a given object is shared through
  // AddRef, a created one arrives with its reference.
  if (given) {
    given->AddRef();
    return given;
  }
  T* made = nullptr;
  HRESULT hr = (client_frame()->*create)(&made);
  // The null check also catches a create call that reports success without delivering an object,
  // so callers never store null.
  if (FAILED(hr) || !made)
    throw socket_exception(error_text, hr);
  return made;
}

// One of the stream slots every socket answers: Read, Write, ReadAll or
// WriteAll.
using stream_call = HRESULT (IAsynIoDevice::*)(IAsynIoOperation*);

HRESULT start_io(IAsynTcpSocket* socket,
                 asyn_io_operation* op,
                 uint32_t length,
                 uint32_t offset,
                 stream_call call,
                 int32_t kind,
                 const char* error_text) {
  // The range must be on the operation before the call, which takes no length or offset itself. If
  // setting it fails, the socket is not called at all and the failure goes to mark_started like
  // any other refusal.
  IAsynIoOperation* fop = op->framework_operation();
  HRESULT hr = fop->SetIoRange(offset, length);
  if (SUCCEEDED(hr))
    hr = (socket->*call)(fop);
  return mark_started(hr, op, kind, error_text, -1);
}

HRESULT start_connect(IAsynTcpSocket* socket,
                      const std::string& host,
                      uint16_t port,
                      asyn_io_operation* op,
                      int32_t priority) {
  // The host goes over as length and pointer, so no terminating zero is relied on. A refusal is
  // thrown with code -1; the HRESULT itself is not passed on.
  HRESULT hr = full(socket)->Connect(op->framework_operation(), len(host),
                                     host.data(), port, priority);
  return mark_started(hr, op, operation_kind_connect, "connect error", -1);
}

bool address_of(IAsynTcpSocket* socket, bool local, sockaddr_in* out) {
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

// ---- socket_forwarding_device

HRESULT socket_forwarding_device::connect(const std::string& host,
                                          uint16_t port,
                                          asyn_io_operation* operation,
                                          int32_t priority) {
  return start_connect(m_socket, host, port, operation, priority);
}

HRESULT socket_forwarding_device::read(asyn_io_operation* op,
                                       uint32_t length,
                                       uint32_t offset) {
  return start_io(m_socket, op, length, offset, &IAsynIoDevice::Read,
                  operation_kind_read, "read error");
}

HRESULT socket_forwarding_device::read_fully(asyn_io_operation* op,
                                             uint32_t length,
                                             uint32_t offset) {
  // Shares the kind of a plain read, so the completion's kind does not tell whether the full
  // length was asked for; the handler has to know. The two writes are alike in this.
  return start_io(m_socket, op, length, offset, &IAsynIoDevice::ReadAll,
                  operation_kind_read, "read error");
}

HRESULT socket_forwarding_device::write(asyn_io_operation* op,
                                        uint32_t length,
                                        uint32_t offset) {
  return start_io(m_socket, op, length, offset, &IAsynIoDevice::Write,
                  operation_kind_write, "write error");
}

HRESULT socket_forwarding_device::write_fully(asyn_io_operation* op,
                                              uint32_t length,
                                              uint32_t offset) {
  return start_io(m_socket, op, length, offset, &IAsynIoDevice::WriteAll,
                  operation_kind_write, "write error");
}

HRESULT socket_forwarding_device::close() {
  // The reference stays, so m_socket remains a valid pointer until the destructor, which calls
  // Close again itself.
  return m_socket->Close();
}

HRESULT socket_forwarding_device::set_receive_buffer(uint32_t size) {
  return full(m_socket)->SetReceiveBufferSize(size);
}

bool socket_forwarding_device::local_address(sockaddr_in* address) {
  return address_of(m_socket, true, address);
}

bool socket_forwarding_device::peer_address(sockaddr_in* address) {
  return address_of(m_socket, false, address);
}

// ---- asyn_tcp_device

asyn_tcp_device::asyn_tcp_device(IAsynTcpSocket* accepted) {
  // If this throws, the destructor does not run, which is why the destructor can use m_socket
  // without a null check.
  m_socket = hold_or_create(accepted, &IAsynFrame::CreateTcpSocket,
                            "create socket error");
}

asyn_tcp_device::~asyn_tcp_device() {
  m_socket->Close();
  m_socket->Release();
}

HRESULT asyn_tcp_device::set_timeout(uint32_t timeout_millseconds) {
  // The limit itself is accepted. Checking first also guards the cast to a signed 32-bit value
  // below.
  if (!(timeout_millseconds <= MAX_TIMER_MILLISECOND))
    vexal_assert_fail("timeout_millseconds <= MAX_TIMER_MILLISECOND",
                      "vexal_assert", "asyn_tcp_device", __LINE__);
  HRESULT lr1 =
      full(m_socket)->SetReadTimeout(static_cast<int32_t>(timeout_millseconds));
  if (!SUCCEEDED(lr1))
    vexal_assert_fail("SUCCEEDED(lr1)", "vexal_assert", "asyn_tcp_device",
                      __LINE__);
  return lr1;
}

HRESULT asyn_tcp_device::handshake(asyn_io_operation*) {
  // Nothing is started and the operation is not marked, so no completion follows; the caller must
  // go on by itself after this S_OK.
  return S_OK;
}

// ---- stacked devices

stacked_socket_device::stacked_socket_device(asyn_socket_device* inner)
    : m_inner(inner) {}

void stacked_socket_device::adopt(HRESULT made, IAsynTcpSocket* socket) {
  // Called from the derived constructors, when the base part is already complete, so a throw here
  // still runs ~stacked_socket_device. Clearing m_inner keeps that destructor from deleting the
  // inner device a second time.
  if (FAILED(made) || !socket) {
    if (socket)
      socket->Release();
    delete m_inner;
    m_inner = nullptr;
    throw socket_exception("create socket error", made);
  }
  m_socket = socket;
}

stacked_socket_device::~stacked_socket_device() {
  // Also reached when a constructor threw: no socket then, and adopt() has
  // deleted the inner device already.
  if (m_socket)
    m_socket->Close();
  // The inner device goes between this socket's Close and its Release, so the upper socket is
  // closed but still referenced while the one below is torn down.
  delete m_inner;
  if (m_socket)
    m_socket->Release();
}

HRESULT stacked_socket_device::set_timeout(uint32_t milliseconds) {
  // Unlike the TCP device there is no upper bound here, and a failure is returned instead of
  // stopping the process.
  return full(m_socket)->SetReadTimeout(static_cast<int32_t>(milliseconds));
}

HRESULT stacked_socket_device::handshake(asyn_io_operation* operation) {
  // A device that does not override start_handshake returns S_OK with the operation unmarked, and
  // does not pass the call to its inner device. A speed limit above TLS therefore starts no
  // handshake when asked.
  return start_handshake(operation);
}

asyn_ssl_socket_device::asyn_ssl_socket_device(asyn_socket_device* inner)
    : stacked_socket_device(inner) {
  IAsynSSLSocket* tls = nullptr;
  // `inner` is dereferenced here, so it must not be null; its socket is lent to the frame without
  // a reference being added on this side.
  HRESULT hr = client_frame()->CreateSSLSocket(inner->socket(), &tls);
  adopt(hr, tls);
}

HRESULT asyn_ssl_socket_device::start_handshake(asyn_io_operation* op) {
  HRESULT hr =
      static_cast<IAsynSSLSocketFull*>(static_cast<IAsynSSLSocket*>(m_socket))
          ->Handshake(op->framework_operation());
  // Marked with the connect kind, so a handler that waits for both the connect and the handshake
  // must tell them apart by its own state.
  return mark_started(hr, op, operation_kind_connect, "handshake error", -1);
}

asyn_socks_socket_device::asyn_socks_socket_device(
    asyn_socket_device* inner,
    int32_t proxy_type,
    const std::string& proxy_host,
    uint16_t proxy_port,
    const std::string& user,
    const std::string& password)
    : stacked_socket_device(inner) {
  IAsynProxyTcpSocket* socks = nullptr;
  // Stays in place for every type but SOCKS5: the frame is then not asked, and adopt() deletes the
  // inner device and throws with this code.
  HRESULT hr = E_NOTIMPL;
  if (proxy_type == proxy_type_socks5)
    hr = client_frame()->CreateSock5TcpSocket(
        inner->socket(), static_cast<uint32_t>(proxy_type), len(proxy_host),
        proxy_host.data(), proxy_port, len(user), user.data(), len(password),
        password.data(), &socks);
  adopt(hr, socks);
}

asyn_proxy_ssl_socket_device::asyn_proxy_ssl_socket_device(
    asyn_socket_device* inner,
    int32_t proxy_type,
    const std::string& proxy_host,
    uint16_t proxy_port,
    const std::string& user,
    const std::string& password)
    : stacked_socket_device(inner) {
  IAsynProxySSLSocket* tunnel = nullptr;
  // The proxy type is passed on unchecked, unlike in the SOCKS device; an empty user or password
  // goes over as length 0.
  HRESULT hr = client_frame()->CreateProxySSLSocket(
      inner->socket(), static_cast<uint32_t>(proxy_type), len(proxy_host),
      proxy_host.data(), proxy_port, len(user), user.data(), len(password),
      password.data(), &tunnel);
  adopt(hr, tunnel);
}

HRESULT asyn_proxy_ssl_socket_device::start_handshake(asyn_io_operation* op) {
  HRESULT hr = static_cast<IAsynProxySSLSocketFull*>(
                   static_cast<IAsynProxySSLSocket*>(m_socket))
                   ->Handshake(op->framework_operation());
  return mark_started(hr, op, operation_kind_connect, "handshake error", -1);
}

limit_asyn_socket_device::limit_asyn_socket_device(
    asyn_socket_device* inner,
    speed_limit_interface* read_limit,
    speed_limit_interface* write_limit)
    : stacked_socket_device(inner) {
  // The base constructor only stored the pointer, so this check still comes before its first use
  // below.
  if (!(m_inner != NULL))
    vexal_assert_fail("_socket_imp_ptr != NULL", "vexal_assert",
                      "limit_asyn_socket_device", __LINE__);
  IAsynTcpSocket* metered = nullptr;
  // A missing meter, or one whose own limit could not be made, reaches the frame as null for that
  // direction. The device keeps neither interface pointer.
  HRESULT hr = client_frame()->CreateSpeedLimitSocket(
      inner->socket(), read_limit ? read_limit->limit() : nullptr,
      write_limit ? write_limit->limit() : nullptr, &metered);
  adopt(hr, metered);
}

// ---- speed limits

speed_limit_interface::~speed_limit_interface() {
  if (m_limit)
    m_limit->Release();
}

void set_process_upload_speed_limit(ISpeedLimit* limit) {
  // The new reference is taken before the old one is dropped, so setting the same limit again is
  // harmless: a count of 1 goes to 2 and back to 1.
  if (limit)
    limit->AddRef();
  // The exchange hands each old pointer to exactly one caller, so two setters cannot release the
  // same reference twice.
  if (ISpeedLimit* old = s_process_upload_limit.exchange(limit))
    old->Release();
}

ISpeedLimit* process_upload_speed_limit() {
  // Adds no reference; the pointer is good only while the limit stays set or the caller holds it
  // some other way.
  return s_process_upload_limit.load();
}

upload_speed_limit_adapter::upload_speed_limit_adapter() {
  ++s_upload_adapters;
  ISpeedLimit* parent = s_process_upload_limit.load();
  // A failure does not throw: m_limit stays null and request() and release() then answer E_FAIL.
  // The parent is read once, so a process limit set later does not reach adapters that already
  // exist.
  if (SUCCEEDED(client_frame()->CreateSpeedLimit(&m_limit)) && m_limit &&
      parent)
    m_limit->SetParent(parent);
}

upload_speed_limit_adapter::~upload_speed_limit_adapter() {
  --s_upload_adapters;
}

HRESULT upload_speed_limit_adapter::request(uint32_t wanted,
                                            uint32_t* granted,
                                            uint32_t* wait_ms) {
  if (!m_limit)
    return E_FAIL;
  return m_limit->Request(wanted, granted, wait_ms);
}

HRESULT upload_speed_limit_adapter::release(uint32_t consumed) {
  if (!m_limit)
    return E_FAIL;
  // Reports bytes used to the limit; no reference is dropped here, the base destructor does that.
  return m_limit->Report(consumed);
}

long upload_speed_limit_adapter::live_count() {
  return s_upload_adapters;
}

// ---- listener

asyn_tcp_listener::asyn_tcp_listener(IAsynTcpListener* listener) {
  m_listener = hold_or_create(listener, &IAsynFrame::CreateTcpListener,
                              "create listener error");
}

asyn_tcp_listener::~asyn_tcp_listener() {
  m_listener->Release();
}

void asyn_tcp_listener::bind(uint16_t port, asyn_io_operation* operation) {
  HRESULT hr = static_cast<IAsynTcpListenerFull*>(m_listener)
                   ->Listen(port, operation->framework_operation());
  // The frame's own HRESULT is the exception's code here, where the socket calls use -1. Since
  // mark_started throws on refusal, m_port changes only for a bind that was started; for port 0 it
  // stays 0, and local_port() gives the real one.
  mark_started(hr, operation, operation_kind_bind, "bind error", hr);
  m_port = port;
}

void asyn_tcp_listener::accept(asyn_io_operation* operation) {
  HRESULT hr = static_cast<IAsynTcpListenerFull*>(m_listener)
                   ->Accept(operation->framework_operation());
  mark_started(hr, operation, operation_kind_accept, "accept error", hr);
}

uint16_t asyn_tcp_listener::local_port() {
  // The address text is fetched only because the call delivers both values together; it is
  // dropped.
  std::string address;
  uint16_t port = 0;
  CStringSetter setter(address);
  if (FAILED(static_cast<IAsynTcpListenerFull*>(m_listener)
                 ->GetLocalAddress(&setter, &port)))
    return 0;
  return port;
}

HRESULT asyn_tcp_listener::close() {
  return static_cast<IAsynTcpListenerFull*>(m_listener)->Close();
}

}  // namespace frame_client
