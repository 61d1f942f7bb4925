/*
 * Keeps a locked table from service GUID to an object and the interface id to ask it for. Tests
 * fill it with publish and withdraw, plugin code with RegisterService and UnregisterService, and
 * lookups by either side end in FindService. The lock is not recursive, so lookups and removals
 * call into objects or release them outside it.
 */
#include "common/dll_factory/test_host_test_util.h"

namespace dll_factory {

void test_host::publish(REFGUID service, IUnknown* object, REFIID iid) {
  std::lock_guard<std::mutex> hold(lock_);
  services_[service] = {platform::com_ptr<IUnknown>(object), iid};
}

void test_host::withdraw(REFGUID service) {
  // Declared outside the block, so the reference is dropped after the lock is freed.
  entry gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = services_.find(service);
    if (it == services_.end())
      return;
    gone = std::move(it->second);
    services_.erase(it);
  }
}

bool test_host::has(REFGUID service) {
  std::lock_guard<std::mutex> hold(lock_);
  return services_.count(service) != 0;
}

HRESULT test_host::RegisterService(REFGUID service, IUnknown* object) {
  if (!object)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(lock_);
  if (services_.count(service))
    return E_UNEXPECTED;
  // No interface id is passed here, so the service GUID doubles as one.
  services_[service] = {platform::com_ptr<IUnknown>(object), service};
  return S_OK;
}

HRESULT test_host::UnregisterService(REFGUID service) {
  // Must stay declared before the lock guard: locals are destroyed in reverse order, so the lock
  // is freed first.
  entry gone;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = services_.find(service);
  if (it == services_.end())
    return E_UNEXPECTED;
  // Released after the lock: the object's destructor may call back in.
  gone = std::move(it->second);
  services_.erase(it);
  return S_OK;
}

HRESULT test_host::QueryService(REFGUID service, void** object) {
  return FindService(service, object);
}

HRESULT test_host::FindService(REFGUID service, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // Holds its own reference, so the object survives a removal by another thread between the unlock
  // and the QueryInterface call.
  platform::com_ptr<IUnknown> holder;
  GUID iid;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = services_.find(service);
    if (it == services_.end())
      return E_NOINTERFACE;
    holder = it->second.holder;
    iid = it->second.iid;
  }
  return holder->QueryInterface(iid, object);
}

HRESULT test_host::CreateObject(REFCLSID, REFIID, void** object) {
  if (object)
    *object = nullptr;
  return E_NOTIMPL;
}

}  // namespace dll_factory
