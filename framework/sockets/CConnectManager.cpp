/*
 * Turns the plain C++ notifications about an outgoing connect into COM calls on the advised sinks.
 * The handlers keep no state: each asks the operation for its COM face, flattens strings into a
 * length and a pointer, and hands the result to Fire. The list of sinks belongs to the raiser
 * base.
 */
#include "framework/sockets/CConnectManager.h"

#include "common/com_utility/com_string.h"
#include "framework/core/asyn_io_operation.h"

namespace framework {

// The class name in the call matters: an unqualified Advise would find this override again and
// recurse without end.
HRESULT CConnectManager::Advise(IConnectManagerEvents* sink) {
  return CEventsRaiser<IConnectManagerEvents>::Advise(sink);
}

HRESULT CConnectManager::Unadvise(IConnectManagerEvents* sink) {
  return CEventsRaiser<IConnectManagerEvents>::Unadvise(sink);
}

void CConnectManager::on_connect_request(asyn_io_operation* op,
                                         const std::string& host,
                                         uint16_t port,
                                         int32_t priority_bonus) {
  if (IAsynIoOperation* face = op->com_operation())
    Fire(&IConnectManagerEvents::OnConnectRequest, face,
         static_cast<uint32_t>(host.size()), host.c_str(), port,
         priority_bonus);
}

void CConnectManager::on_name_resolved(
    asyn_io_operation* op,
    int32_t status,
    const std::vector<std::string>& addresses) {
  IAsynIoOperation* face = op->com_operation();
  if (!face)
    return;
  // `flat` points into this local list, so the addresses it shows last until Fire returns and the
  // list goes out of scope.
  STRING_ARRAY_EX list(addresses, false);
  const tagSTRING_ARRAY* flat = &list.array();
  Fire(&IConnectManagerEvents::OnNameResolved, face, status, flat);
}

void CConnectManager::on_connect_signalled(asyn_io_operation* op,
                                           int32_t error,
                                           const std::string& address) {
  if (IAsynIoOperation* face = op->com_operation())
    Fire(&IConnectManagerEvents::OnConnectSignalled, face, error,
         static_cast<uint32_t>(address.size()), address.c_str());
}

void CConnectManager::on_connect_finished(asyn_io_operation* op,
                                          int32_t error) {
  if (IAsynIoOperation* face = op->com_operation())
    Fire(&IConnectManagerEvents::OnConnectFinished, face, error);
}

}  // namespace framework
