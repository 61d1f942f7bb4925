/*
 * Creates the TLS and SOCKS5 sockets and the SOCKS5 listener and hands each out as an interface
 * pointer that carries one reference for the caller. Host and credential texts are copied into
 * strings, and the new object goes through hand_out, directly or by way of hand_out_made. The
 * order of the checks differs between the creators and decides which error a call with several
 * faults gets. The listener and the UDP socket can be created on the frame thread only.
 */
#include "framework/proxy/frame_tls_socks.h"

#include <string>

#include "framework/core/asyn_io_manager.h"
#include "framework/proxy/proxy_verifier.h"
#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/socks/CAsynSock5TcpListener.h"
#include "framework/socks/CAsynSock5TcpSocket.h"
#include "framework/socks/CAsynSock5UdpSocket.h"
#include "framework/tls/CAsynSSLSocket.h"

namespace framework {

namespace frame_tls_socks {

namespace {

// Copies by length, so the input needs no terminator; a zero length or a null pointer gives an
// empty string, which is how an absent user or password arrives.
std::string text(uint32_t length, const char* chars) {
  return length && chars ? std::string(chars, length) : std::string();
}

// Hands one reference to `made` out as T.
template <class T, class Object>
HRESULT hand_out(Object* made, T** out) {
  if (!made)
    return E_OUTOFMEMORY;
  // This reference keeps the object alive through QueryInterface. On success the reference added
  // there remains for the caller after Release; on failure Release gives up the last one and the
  // object goes away.
  made->AddRef();
  HRESULT hr = made->QueryInterface(T::iid, reinterpret_cast<void**>(out));
  made->Release();
  return hr;
}

// hand_out for a creator that answers only whether the object came out:
// S_OK, or E_OUTOFMEMORY with *out null.
template <class T, class Object>
HRESULT hand_out_made(Object* made, T** out) {
  // Success is judged by *out alone. hand_out leaves *out untouched when made is null, so callers
  // must null it beforehand, or an old pointer would read as success.
  hand_out(made, out);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The first slot of an object's table: objects of one class of one module
// share it, whatever else they have in common.
const void* first_slot(IUnknown* object) {
  // Reads the object's first word as its table pointer, then entry 0 of that table. The object
  // must not be null, and both sides of a comparison need to be viewed through matching bases,
  // because a class with several bases has several tables.
  return (*reinterpret_cast<void* const* const*>(object))[0];
}

}  // namespace

HRESULT create_ssl_socket(singleton_instance* s,
                          IAsynTcpSocket* carrier,
                          IAsynSSLSocket** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  return hand_out_made(new (std::nothrow) CAsynSSLSocket(s, carrier), out);
}

HRESULT create_proxy_ssl_socket(singleton_instance* s,
                                IAsynTcpSocket* carrier,
                                uint32_t proxy_type,
                                uint32_t proxy_host_length,
                                const char* proxy_host,
                                uint16_t proxy_port,
                                uint32_t user_length,
                                const char* user,
                                uint32_t password_length,
                                const char* password,
                                IAsynProxySSLSocket** out) {
  if (out)
    *out = nullptr;
  // Tested before out, so another type gives E_NOTIMPL even with a null out, while type 2 with a
  // null out gives E_INVALIDARG.
  if (proxy_type != 2)
    return E_NOTIMPL;
  if (!out)
    return E_INVALIDARG;
  return hand_out_made(
      new (std::nothrow) CAsynProxySSLSocket(
          s, carrier, text(proxy_host_length, proxy_host), proxy_port,
          text(user_length, user), text(password_length, password)),
      out);
}

HRESULT create_sock5_tcp_socket(singleton_instance* s,
                                IAsynTcpSocket* socket,
                                uint32_t proxy_type,
                                uint32_t proxy_host_length,
                                const char* proxy_host,
                                uint16_t proxy_port,
                                uint32_t user_length,
                                const char* user,
                                uint32_t password_length,
                                const char* password,
                                IAsynProxyTcpSocket** out) {
  if (out)
    *out = nullptr;
  if (proxy_type != 1)
    return E_NOTIMPL;
  // The socket is optional and serves for this check only: a temporary CAsynTcpSocket supplies the
  // slot to compare with, and a mismatch gives E_UNEXPECTED. The new proxy socket is built without
  // the one passed in.
  if (socket) {
    auto reference = platform::make_com_object<CAsynTcpSocket>(s);
    if (!reference)
      return E_OUTOFMEMORY;
    if (first_slot(static_cast<IAsynTcpSocketFull*>(reference.get())) !=
        first_slot(socket))
      return E_UNEXPECTED;
  }
  if (!out)
    return E_INVALIDARG;
  return hand_out_made(
      new (std::nothrow) CAsynSock5TcpSocket(
          s, text(proxy_host_length, proxy_host), proxy_port,
          text(user_length, user), text(password_length, password)),
      out);
}

HRESULT create_sock5_tcp_listener(singleton_instance* s,
                                  uint32_t proxy_host_length,
                                  const char* proxy_host,
                                  uint16_t proxy_port,
                                  uint32_t user_length,
                                  const char* user,
                                  uint32_t password_length,
                                  const char* password,
                                  uint32_t target_host_length,
                                  const char* target_host,
                                  uint16_t target_port,
                                  IAsynTcpListener** out) {
  // The thread is tested first, so a call from another thread gets E_ACCESSDENIED even with a null
  // out, and *out keeps its old value.
  if (!is_frame_thread(s))
    return E_ACCESSDENIED;
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  // Returns hand_out's own result, so a failed QueryInterface keeps its error code here instead of
  // turning into E_OUTOFMEMORY.
  return hand_out(new (std::nothrow) CAsynSock5TcpListener(
                      s, text(proxy_host_length, proxy_host), proxy_port,
                      text(user_length, user), text(password_length, password),
                      text(target_host_length, target_host), target_port),
                  out);
}

HRESULT create_sock5_udp_socket(singleton_instance* s,
                                uint32_t proxy_host_length,
                                const char* proxy_host,
                                uint16_t proxy_port,
                                uint32_t user_length,
                                const char* user,
                                uint32_t password_length,
                                const char* password,
                                IAsynUdpSocket2** out) {
  // Unlike in the listener's creator, out is tested before the thread, so a null out gives
  // E_INVALIDARG on whichever thread the call runs.
  if (!out)
    return E_INVALIDARG;
  if (!is_frame_thread(s))
    return E_ACCESSDENIED;
  *out = nullptr;
  return hand_out(new (std::nothrow) CAsynSock5UdpSocket(
                      s, text(proxy_host_length, proxy_host), proxy_port,
                      text(user_length, user), text(password_length, password)),
                  out);
}

// The verdict travels in *result; S_OK says only that the verifier returned, not that the proxy
// works.
HRESULT verify_proxy(singleton_instance* s,
                     proxy_record* proxy,
                     int cancel_event,
                     uint32_t* result) {
  *result = run_proxy_verifier(s, proxy, cancel_event);
  return S_OK;
}

}  // namespace frame_tls_socks

}  // namespace framework
