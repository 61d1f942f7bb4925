// UDP datagrams relayed by a SOCKS5 proxy (the UDP ASSOCIATE command).
//
// Bind binds the local UDP socket and then negotiates the association over a
// control connection to the proxy; the proxy's reply names the relay (its
// address 0.0.0.0 meaning the proxy itself; a name is looked up through the
// frame's DNS client). Write sends each datagram to the relay behind the
// 10-byte header that names its destination; Read takes datagrams from the
// relay only, strips the header and reports the sender it names. The control
// connection stays open until Close, as the association lasts as long as it.
//
// States: 0 new -> Bind -> 1 associating -> 2 ready or 3 failed -> Close ->
// 4 closed.
//
// Thread-safety: frame thread only; the slots check it (E_ACCESSDENIED).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/asyn_io_handler.h"
#include "framework/sockets/asyn_socket_device.h"
#include "framework/socks/socks_wrapper.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

class CAsynSock5UdpSocket
    : public platform::com_object_root<IAsynUdpSocket2Full>,
      public asyn_io_handler {
 public:
  enum state_t {
    state_new,
    state_associating,
    state_ready,
    state_failed,
    state_closed
  };

  CAsynSock5UdpSocket(singleton_instance* s,
                      std::string proxy_host,
                      uint16_t proxy_port,
                      std::string user,
                      std::string password);
  ~CAsynSock5UdpSocket() override;

  HRESULT Read(IAsynIoOperation* operation) override;
  HRESULT Write(IAsynIoOperation* operation) override;
  HRESULT ReadAll(IAsynIoOperation* operation) override;
  HRESULT WriteAll(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT Bind(uint32_t address,
               uint16_t port,
               IAsynIoOperation* operation) override;
  HRESULT GetLocalAddress(uint32_t* address, uint16_t* port) override;

  void on_complete(asyn_io_operation* operation) override;
  void on_stop_request() override {}

  state_t state() const { return state_; }

 protected:
  void* query_more(REFIID riid) override;

 private:
  class lookup_sink;
  bool in_frame_thread() const;
  void associated(int32_t error);
  void relay_resolved(IAsynIoOperation* lookup);
  void bound(int32_t error);
  void start_receive();
  void on_datagram(asyn_io_operation* op);

  state_t state_ = state_new;
  std::string proxy_host_;
  uint16_t proxy_port_;
  std::string user_, password_;
  std::unique_ptr<asyn_socket_device_imp> control_;
  std::unique_ptr<socks_wrapper> wrapper_;
  asyn_udp_device udp_;
  uint32_t relay_address_ = 0;  // network order
  uint16_t relay_port_ = 0;
  asyn_io_operation* associate_op_ = nullptr;
  asyn_io_operation* read_op_ = nullptr;
  asyn_io_operation* write_op_ = nullptr;
  IAsynIoOperation* bind_user_ = nullptr;  // one reference each
  IAsynIoOperation* read_user_ = nullptr;
  IAsynIoOperation* write_user_ = nullptr;
  uint32_t write_length_ = 0;
  IAsynDns* dns_ = nullptr;             // one reference
  lookup_sink* lookup_sink_ = nullptr;  // one reference
  IAsynIoOperation* lookup_ = nullptr;  // one reference
};

}  // namespace framework
