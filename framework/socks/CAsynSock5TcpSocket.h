// A TCP connection through a SOCKS5 proxy: Connect negotiates the target
// with the proxy over an inner CAsynTcpSocket, after which Read and Write go
// straight to the inner socket; Login only connects to the proxy and
// authenticates. Errors of the negotiation reach the operation as
// socks_wrapper.h lists them.
//
// States: no negotiation -> Connect or Login -> negotiating -> connected
// (after a successful connect) -> Close -> no negotiation; connecting again
// is allowed.
//
// Thread-safety: frame thread only; Connect and Login answer E_ACCESSDENIED
// elsewhere, the other slots are the inner socket's, which check it too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/socks/socks_wrapper.h"
#include "interfaces/framework_tls.h"
#include "platform/com/object.h"

namespace framework {

class CAsynSock5TcpSocket
    : public platform::com_object_root<IAsynProxyTcpSocketFull>,
      public with_singleton {
 public:
  CAsynSock5TcpSocket(singleton_instance* s,
                      std::string proxy_host,
                      uint16_t proxy_port,
                      std::string user,
                      std::string password);
  ~CAsynSock5TcpSocket() override;

  HRESULT Read(IAsynIoOperation* op) override;
  HRESULT Write(IAsynIoOperation* op) override;
  HRESULT ReadAll(IAsynIoOperation* op) override;
  HRESULT WriteAll(IAsynIoOperation* op) override;
  HRESULT Close() override;
  HRESULT Connect(IAsynIoOperation* op,
                  uint32_t host_length,
                  const char* host,
                  uint16_t port,
                  int32_t priority_bonus) override;
  HRESULT GetLocalAddress(uint32_t* address, uint16_t* port) override;
  HRESULT GetRemoteAddress(uint32_t* address, uint16_t* port) override;
  HRESULT SetReadTimeout(int32_t milliseconds) override;
  HRESULT SetReceiveBufferSize(uint32_t bytes) override;
  HRESULT Login(IAsynIoOperation* op) override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  HRESULT negotiate(IAsynIoOperation* operation,
                    const std::string* host,
                    uint16_t port,
                    int32_t priority_bonus);

  platform::com_ptr<CAsynTcpSocket> inner_;
  std::unique_ptr<socks_wrapper> wrapper_;
  std::string proxy_host_;
  uint16_t proxy_port_;
  std::string user_, password_;
};

}  // namespace framework
