// The frame's creators of the TLS and SOCKS5 sockets and its proxy test: the
// bodies of IAsynFrame slots 18, 26, 27, 42 and 45, and slot 36 after the
// frame's own checks, over the frame's registry.
//
// Every creator hands back one reference in *out and leaves *out null on
// failure. Slots 26, 27 and 42 may be called from any thread (the objects
// they make belong to the frame thread all the same); 18 and 45 answer
// E_ACCESSDENIED off the frame thread.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"

namespace framework {

struct singleton_instance;

namespace frame_tls_socks {

// Slot 26: TLS over the carrier. E_INVALIDARG for a null out.
HRESULT create_ssl_socket(singleton_instance* s,
                          IAsynTcpSocket* carrier,
                          IAsynSSLSocket** out);

// Slot 42: TLS through an HTTP proxy's tunnel. E_NOTIMPL unless the proxy
// type is 2.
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
                                IAsynProxySSLSocket** out);

// Slot 27: a TCP connection through a SOCKS5 proxy. E_NOTIMPL unless the
// proxy type is 1 (checked first); E_UNEXPECTED when `socket` is not null and
// not a TCP socket of this framework module (it is used for nothing else).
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
                                IAsynProxyTcpSocket** out);

// Slot 18: a listener on the proxy (BIND for the target).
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
                                  IAsynTcpListener** out);

// Slot 45: UDP relayed by the proxy. E_INVALIDARG for a null out, then
// E_ACCESSDENIED off the frame thread.
HRESULT create_sock5_udp_socket(singleton_instance* s,
                                uint32_t proxy_host_length,
                                const char* proxy_host,
                                uint16_t proxy_port,
                                uint32_t user_length,
                                const char* user,
                                uint32_t password_length,
                                const char* password,
                                IAsynUdpSocket2** out);

// Slot 36 once the frame has checked the thread and the record: runs the
// verifier for the record's type and writes its verdict. S_OK.
HRESULT verify_proxy(singleton_instance* s,
                     proxy_record* proxy,
                     int cancel_event,
                     uint32_t* result);

}  // namespace frame_tls_socks

}  // namespace framework
