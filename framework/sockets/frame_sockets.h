// The frame's side of the sockets, listeners, files, ICMP sockets and the
// connection manager: what the frame's start and stop do for them, and the
// creators behind the IAsynFrame slots that make them.
//
// start (after the I/O manager is made, before it starts): makes the
// connection manager (with CConnectManager as its listener, published with
// the host as the IConnectManager service when there is a host), the accept
// manager (limit 62; lowered to 50 and started in the fallback mode) and the
// file helper; sets the attempt limit to 60, starts the connection manager's
// waits and the file helper's thread. stop (after the I/O manager has
// stopped): stops the file helper, the connection manager's waits and the
// accept thread, withdraws the service, and deletes the three managers
// (the connection manager writes its statistics then).
//
// Thread-safety: start and stop run on the thread that drives the frame; the
// creators on the frame thread (they answer E_ACCESSDENIED elsewhere), except
// the speed-limited socket's, which may be called from any thread.
#pragma once

#include <cstdint>

#include "framework/core/singleton_instance.h"
#include "interfaces/framework.h"

struct IDownloadLib;

namespace framework {

namespace frame_sockets {

void start(singleton_instance* s, IDownloadLib* host);
void stop(singleton_instance* s, IDownloadLib* host);

HRESULT create_tcp_socket(singleton_instance* s, IAsynTcpSocket** out);
HRESULT create_udp_socket(singleton_instance* s, IAsynUdpSocket** out);
HRESULT create_tcp_listener(singleton_instance* s, IAsynTcpListener** out);
HRESULT create_file(singleton_instance* s, IAsynFile** out);
HRESULT create_icmp_socket(singleton_instance* s, IAsynIcmpSocket** out);
// Always S_OK once made (the query's own result is not passed on).
HRESULT create_speed_limit_socket(singleton_instance* s,
                                  IAsynTcpSocket* inner,
                                  ISpeedLimit* read_limit,
                                  ISpeedLimit* write_limit,
                                  IAsynTcpSocket** out);
// Kind 101 (create) or 105 (extend), as queue_file_by_path.
HRESULT file_by_path(singleton_instance* s,
                     IAsynIoOperation* operation,
                     uint64_t size,
                     uint32_t path_length,
                     const char16_t* path,
                     bool extend);

// The connection manager's limits (IAsynFrame slots 30 to 35); E_INVALIDARG
// for 0 or a null pointer, E_UNEXPECTED when the frame is not started.
HRESULT set_max_syn(singleton_instance* s, uint32_t count);
HRESULT get_max_syn(singleton_instance* s, uint32_t* count);
HRESULT get_syn_count(singleton_instance* s, uint32_t* count);
HRESULT set_max_connection(singleton_instance* s, uint32_t count);
HRESULT get_max_connection(singleton_instance* s, uint32_t* count);
HRESULT get_connection_count(singleton_instance* s, uint32_t* count);

}  // namespace frame_sockets

}  // namespace framework
