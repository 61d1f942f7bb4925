// The complete slot tables of the framework's TLS and SOCKS5 stream sockets.
//
// interfaces/framework.h names IAsynSSLSocket, IAsynProxySSLSocket and
// IAsynProxyTcpSocket (with their IIDs) by their first slots only. The types
// below extend each of them with the rest of its table, in slot order; the
// pointer the frame hands out may be converted to the full type here
// (static_cast) to reach the further slots.
//
// Thread-safety: every slot belongs to the frame thread; the slots that reach
// the carrier socket answer E_ACCESSDENIED elsewhere.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"

// Slots 8-12 of every stream socket, as IAsynTcpSocket has them.
#define ZEMBRA_STREAM_SOCKET_SLOTS                                           \
  virtual HRESULT Connect(IAsynIoOperation* operation, uint32_t host_length, \
                          const char* host, uint16_t port,                   \
                          int32_t priority_bonus) = 0; /* 8 */               \
  virtual HRESULT GetLocalAddress(uint32_t* address,                         \
                                  uint16_t* port) = 0; /* 9 */               \
  virtual HRESULT GetRemoteAddress(uint32_t* address,                        \
                                   uint16_t* port) = 0;     /* 10 */         \
  virtual HRESULT SetReadTimeout(int32_t milliseconds) = 0; /* 11 */         \
  virtual HRESULT SetReceiveBufferSize(uint32_t bytes) = 0; /* 12 */

// TLS over a carrier socket: Read returns plaintext, Write takes plaintext
// and completes with the plaintext bytes taken (at most one record's worth).
// Connect connects the carrier and completes once the handshake has finished
// or failed; the server's chain and host name are always verified.
struct IAsynSSLSocketFull : IAsynSSLSocket {
  ZEMBRA_STREAM_SOCKET_SLOTS
  // Runs the handshake on a carrier that is connected already. E_FAIL when
  // it cannot start (no host name is known to check the server against).
  virtual HRESULT Handshake(IAsynIoOperation* operation) = 0;  // 13
};

// TLS through an HTTP proxy's tunnel: Connect reaches the proxy and
// completes at once; the caller's first Write (the tunnel request) and its
// Reads (the proxy's answer) pass through in plain text until Handshake,
// which runs TLS against the host given to Connect.
struct IAsynProxySSLSocketFull : IAsynProxySSLSocket {
  ZEMBRA_STREAM_SOCKET_SLOTS
  virtual HRESULT Handshake(IAsynIoOperation* operation) = 0;  // 13
};

// A TCP connection through a SOCKS5 proxy. Connect negotiates the target;
// Login only connects to the proxy and authenticates.
struct IAsynProxyTcpSocketFull : IAsynProxyTcpSocket {
  ZEMBRA_STREAM_SOCKET_SLOTS
  virtual HRESULT Login(IAsynIoOperation* operation) = 0;  // 13
};

#undef ZEMBRA_STREAM_SOCKET_SLOTS
