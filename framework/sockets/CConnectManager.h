// CConnectManager: the connection manager's service (IConnectManager). It is
// the listener of the frame's connect_manager and raises each step of an
// outgoing connect as IConnectManagerEvents on every advised sink, for
// operations that have a COM face.
//
// Thread-safety: Advise and Unadvise may be called from any thread (the
// raiser's lock). Events arrive on the frame thread, except that a limit
// raised off the frame thread dispatches there (connect_manager.h).
#pragma once

#include "common/com_utility/EventsRaiser.h"
#include "framework/sockets/connect_manager.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

class CConnectManager : public platform::com_object_root<IConnectManagerFull>,
                        public CEventsRaiser<IConnectManagerEvents>,
                        public connect_manager_events {
 public:
  HRESULT Advise(IConnectManagerEvents* sink) override;
  HRESULT Unadvise(IConnectManagerEvents* sink) override;

  void on_connect_request(asyn_io_operation* op,
                          const std::string& host,
                          uint16_t port,
                          int32_t priority_bonus) override;
  void on_name_resolved(asyn_io_operation* op,
                        int32_t status,
                        const std::vector<std::string>& addresses) override;
  void on_connect_signalled(asyn_io_operation* op,
                            int32_t error,
                            const std::string& address) override;
  void on_connect_finished(asyn_io_operation* op, int32_t error) override;
};

}  // namespace framework
