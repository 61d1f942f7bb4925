/*
 * Sets up and tears down the managers behind a frame's sockets and files, and offers the functions
 * that create those objects and read or set the connect limits. start hangs the connect manager,
 * accept manager and file helper on the singleton_instance and registers a COM service that
 * listens to the connect manager; stop undoes this in an order that keeps each object alive while
 * others may still use it. The limit and figure functions go through s->connect, so they work only
 * between start and stop and answer E_UNEXPECTED otherwise.
 */
#include "framework/sockets/frame_sockets.h"

#include <map>
#include <mutex>

#include "framework/core/asyn_io_manager.h"
#include "framework/file/CAsynFile.h"
#include "framework/file/file_asyn_io_helper.h"
#include "framework/sockets/CAsynIcmpSocket.h"
#include "framework/sockets/CAsynSpeedLimitSocket.h"
#include "framework/sockets/CAsynTcpListener.h"
#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/sockets/CAsynUdpSocket.h"
#include "framework/sockets/CConnectManager.h"
#include "framework/sockets/accept_manager.h"
#include "framework/sockets/asyn_socket_device.h"
#include "framework/sockets/connect_manager.h"
#include "interfaces/surfload.h"

namespace framework {

namespace frame_sockets {

namespace {

constexpr uint32_t kAcceptLimit = 62;
constexpr uint32_t kFallbackAcceptLimit = 50;
// Not the limit that results: the connect manager keeps two places back, so 60 leaves 58 attempts.
constexpr uint32_t kFrameMaxSyn = 60;

// The connection manager's COM face of each started frame.
std::mutex g_lock;
// The map is shared by the frames, hence the lock. An entry's reference is taken in start and
// given back at the end of stop.
std::map<singleton_instance*, CConnectManager*> g_services;  // one reference

// The thread is checked first, so off the frame thread *out is left untouched; later failures
// leave it null. The local holds its own reference until return, and the one QueryInterface adds
// is the caller's.
template <class Object, class Interface>
HRESULT make(singleton_instance* s, Interface** out) {
  if (!is_frame_thread(s))
    return E_ACCESSDENIED;
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  auto object = platform::make_com_object<Object>(s);
  if (!object)
    return E_OUTOFMEMORY;
  return object->QueryInterface(Interface::iid, reinterpret_cast<void**>(out));
}

// One limit of the connection manager: E_INVALIDARG for 0, E_UNEXPECTED
// without a manager.
HRESULT set_limit(singleton_instance* s,
                  uint32_t count,
                  void (connect_manager::*set)(uint32_t)) {
  // 0 is refused here, although the manager itself would turn it into 1.
  if (count == 0)
    return E_INVALIDARG;
  if (!s->connect)
    return E_UNEXPECTED;
  (s->connect->*set)(count);
  return S_OK;
}

// One figure of the connection manager: E_INVALIDARG for a null out,
// E_UNEXPECTED without a manager.
HRESULT get_figure(singleton_instance* s,
                   uint32_t* count,
                   uint32_t (connect_manager::*get)()) {
  // On either error *count is left as it was.
  if (!count)
    return E_INVALIDARG;
  if (!s->connect)
    return E_UNEXPECTED;
  *count = (s->connect->*get)();
  return S_OK;
}

}  // namespace

void start(singleton_instance* s, IDownloadLib* host) {
  s->connect = new connect_manager(s);
  s->accept = new accept_manager(s, kAcceptLimit);
  s->file_helper = new file_asyn_io_helper(s);
  auto* service = new CConnectManager;
  // This is the reference the map stands for; it keeps the service alive even when there is no
  // host to register it with.
  service->AddRef();
  s->connect->add_listener(service);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_services[s] = service;
  }
  // The object is also the manager's listener, so the cast picks the interface that the host is to
  // hand out.
  if (host)
    host->RegisterService(IConnectManager::iid,
                          static_cast<IConnectManagerFull*>(service));
  // Only a frame without a completion port starts the accept manager, with the lower limit set
  // before it runs. stop tests the same condition, so it waits only for what was started.
  if (!s->io_manager->has_completion_port()) {
    s->accept->set_limit(kFallbackAcceptLimit);
    s->accept->start();
  }
  s->connect->set_max_syn(kFrameMaxSyn);
  s->connect->start();
  s->file_helper->start();
}

void stop(singleton_instance* s, IDownloadLib* host) {
  // Makes stop harmless before start and when called twice, since s->connect is null in both
  // cases.
  if (!s->connect)
    return;
  s->file_helper->stop_and_wait();
  s->connect->stop();
  if (!s->io_manager->has_completion_port())
    s->accept->stop_and_wait();
  if (host)
    host->UnregisterService(IConnectManager::iid);
  CConnectManager* service = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_services.find(s);
    if (it != g_services.end()) {
      service = it->second;
      g_services.erase(it);
    }
  }
  // Done before the manager is deleted: its destructor completes open requests with 995, and these
  // are no longer raised through the service.
  if (service)
    s->connect->remove_listener(service);
  release_fallback_waits(s);
  delete s->file_helper;
  s->file_helper = nullptr;
  delete s->accept;
  s->accept = nullptr;
  delete s->connect;
  // From here on the limit and figure functions find no manager and answer E_UNEXPECTED.
  s->connect = nullptr;
  // Last, when the manager that called the service no longer exists.
  if (service)
    service->Release();
}

HRESULT create_tcp_socket(singleton_instance* s, IAsynTcpSocket** out) {
  return make<CAsynTcpSocket>(s, out);
}

HRESULT create_udp_socket(singleton_instance* s, IAsynUdpSocket** out) {
  return make<CAsynUdpSocket>(s, out);
}

HRESULT create_tcp_listener(singleton_instance* s, IAsynTcpListener** out) {
  return make<CAsynTcpListener>(s, out);
}

HRESULT create_file(singleton_instance* s, IAsynFile** out) {
  return make<CAsynFile>(s, out);
}

HRESULT create_icmp_socket(singleton_instance* s, IAsynIcmpSocket** out) {
  return make<CAsynIcmpSocket>(s, out);
}

// Wraps an existing socket rather than opening one, and unlike the other create functions does not
// check for the frame thread. *out is cleared before inner is checked, so a null inner leaves it
// null.
HRESULT create_speed_limit_socket(singleton_instance* s,
                                  IAsynTcpSocket* inner,
                                  ISpeedLimit* read_limit,
                                  ISpeedLimit* write_limit,
                                  IAsynTcpSocket** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (!inner)
    return E_INVALIDARG;
  auto object = platform::make_com_object<CAsynSpeedLimitSocket>(
      s, inner, read_limit, write_limit);
  if (!object)
    return E_OUTOFMEMORY;
  object->QueryInterface(IAsynTcpSocket::iid, reinterpret_cast<void**>(out));
  return S_OK;
}

HRESULT file_by_path(singleton_instance* s,
                     IAsynIoOperation* operation,
                     uint64_t size,
                     uint32_t path_length,
                     const char16_t* path,
                     bool extend) {
  return queue_file_by_path(s, operation, size, path_length, path, extend);
}

// get_max_syn may read back less than was set: 60 reads back as 58, and 1, 2 and 3 as 1.
HRESULT set_max_syn(singleton_instance* s, uint32_t count) {
  return set_limit(s, count, &connect_manager::set_max_syn);
}

HRESULT get_max_syn(singleton_instance* s, uint32_t* count) {
  return get_figure(s, count, &connect_manager::max_syn);
}

HRESULT get_syn_count(singleton_instance* s, uint32_t* count) {
  return get_figure(s, count, &connect_manager::syn_count);
}

// The manager cuts the value to its own ceiling without an error, so 5000 returns S_OK and reads
// back as 1000.
HRESULT set_max_connection(singleton_instance* s, uint32_t count) {
  return set_limit(s, count, &connect_manager::set_max_connection);
}

HRESULT get_max_connection(singleton_instance* s, uint32_t* count) {
  return get_figure(s, count, &connect_manager::max_connection);
}

HRESULT get_connection_count(singleton_instance* s, uint32_t* count) {
  return get_figure(s, count, &connect_manager::connection_count);
}

}  // namespace frame_sockets

}  // namespace framework
