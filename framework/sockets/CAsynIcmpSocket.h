// CAsynIcmpSocket: ICMP messages on the frame thread. Callers build their own
// messages (echo requests with their identifiers, sequence numbers and
// checksums) in an operation's buffer and send them to the operation's
// address; every ICMP message the socket receives completes a pending Read,
// with its sender in the operation's address. Nothing is built, parsed,
// matched or timed out here.
//
// The socket is an unprivileged ICMP datagram socket where the system allows
// one (net.ipv4.ping_group_range): received messages then start with the ICMP
// header (no IP header) and the system replaces the echo identifier with the
// socket's own. Otherwise it is a raw socket, whose messages start with the
// IP header.
//
// Thread-safety: frame thread only; every slot checks it.
#pragma once

#include "framework/core/CAsynIoDevice.h"
#include "framework/sockets/asyn_socket_device.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

class CAsynIcmpSocket : public platform::com_object_root<IAsynIcmpSocketFull>,
                        public CAsynIoDevice {
 public:
  explicit CAsynIcmpSocket(singleton_instance* s);
  ~CAsynIcmpSocket() override;

  HRESULT Read(IAsynIoOperation* operation) override;
  HRESULT Write(IAsynIoOperation* operation) override;
  HRESULT ReadAll(IAsynIoOperation* operation) override;
  HRESULT WriteAll(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT Open() override;
  HRESULT SetTtl(uint32_t ttl) override;

  // Whether the open socket delivers messages without the IP header.
  bool is_datagram() const { return device_.is_datagram(); }

 private:
  asyn_icmp_device device_;
  CAsynCompleteIoDevice* full_;  // one reference
};

}  // namespace framework
