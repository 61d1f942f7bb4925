// A listening socket on a SOCKS5 proxy (the BIND command).
//
// socks_asyn_server_socket owns the connection to the proxy and its
// negotiation: listen sends the BIND request, and its operation completes
// (kind 5) with the first reply, whose address and port are where the proxy
// listens; accept waits for the second reply, which comes when the expected
// peer has connected to the proxy, and then hands the proxy connection over
// as the accepted connection (kind 4). One BIND gives one connection: a
// second accept completes at once with -1.
//
// CAsynSock5TcpListener is its COM face; an accepted connection arrives as a
// CAsynTcpSocket, the operation's result object.
//
// Thread-safety: frame thread only; the slots check it (E_ACCESSDENIED).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/CAsynIoOperation.h"
#include "framework/sockets/asyn_socket_device.h"
#include "framework/socks/socks_wrapper.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

// A server socket whose listening happens elsewhere.
class simple_asyn_server_socket {
 public:
  virtual ~simple_asyn_server_socket() = default;
  virtual void listen(uint16_t port, asyn_io_operation* operation) = 0;
  virtual void accept(asyn_io_operation* operation) = 0;
  virtual void close() = 0;
  virtual void bound_address(std::string* address) = 0;
  virtual uint16_t bound_port() = 0;
};

class socks_asyn_server_socket : public simple_asyn_server_socket,
                                 public with_singleton {
 public:
  socks_asyn_server_socket(singleton_instance* s,
                           std::string proxy_host,
                           uint16_t proxy_port,
                           std::string user,
                           std::string password,
                           std::string target_host,
                           uint16_t target_port);
  ~socks_asyn_server_socket() override;

  // The BIND negotiation (the port is not used: the proxy chooses).
  void listen(uint16_t port, asyn_io_operation* operation) override;
  // After the bind has completed: waits for the second reply. Once the
  // connection has been handed over, completes at once with -1.
  void accept(asyn_io_operation* operation) override;
  void close() override;
  void bound_address(std::string* address) override;
  uint16_t bound_port() override;

  // The bind has completed and no accept waits.
  bool ready_to_accept() const;

 private:
  std::unique_ptr<asyn_socket_device_imp> device_;  // until an accept takes it
  std::unique_ptr<socks_wrapper> wrapper_;
  std::string target_host_;
  uint16_t target_port_;
};

class CAsynSock5TcpListener
    : public platform::com_object_root<IAsynTcpListenerFull,
                                       CAsynIoOperationLayer>,
      public with_singleton {
 public:
  CAsynSock5TcpListener(singleton_instance* s,
                        std::string proxy_host,
                        uint16_t proxy_port,
                        std::string user,
                        std::string password,
                        std::string target_host,
                        uint16_t target_port);
  ~CAsynSock5TcpListener() override;

  HRESULT Listen(uint16_t port, IAsynIoOperation* operation) override;
  HRESULT GetLocalAddress(IStringSetter* address, uint16_t* port) override;
  HRESULT Accept(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT ListenOn(uint32_t address,
                   uint16_t port,
                   IAsynIoOperation* operation) override;

  // An accept's stage: the handed-over connection becomes a CAsynTcpSocket,
  // the operation's result object.
  void on_stage_complete(CAsynIoOperation* operation,
                         const io_stage_values& values) override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  bool in_frame_thread() const;

  bool listening_ = false;
  std::unique_ptr<socks_asyn_server_socket> server_;
};

}  // namespace framework
