/*
 * Runs host lookups as asynchronous operations. Resolve() ties a result object and a stage to the
 * caller's operation and starts the lookup; post_lookup_operation() stores the final status in the
 * record and posts it, and on_stage_complete() then passes the operation on. The result object
 * owns the request and the address list that the lookup uses, and the operation keeps that object
 * alive.
 */
#include "framework/dns/CAsynDns.h"

#include <arpa/inet.h>

#include <new>

#include "common/com_utility/setter.h"
#include "common/utils/net_convert.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/dns/dns_resolver.h"

namespace framework {

// Called by the DNS client on the thread that ends a lookup.
void post_lookup_operation(CAsynIoOperation* operation, int32_t status) {
  asyn_io_operation* record = operation->record();
  record->set_result(status, 0);
  singleton_instance* s = operation->singleton();
  if (s && s->io_manager && s->io_manager->post_completion(record))
    return;
  // The frame has stopped: no completion will come, so the references the
  // start took go now.
  record->set_pending(false);
  operation->pop_stage();
  operation->on_abandon(record);
}

// The request points at this object's own address list, so the object must outlive the lookup.
CAsynDnsResult::CAsynDnsResult(std::string host) : host_(std::move(host)) {
  request_.host = host_;
  request_.addresses = &addresses_;
}

CAsynDnsResult::~CAsynDnsResult() {
  // A lookup still pending would be left with a pointer into freed memory, so it is cancelled
  // before the members go.
  if (request_.status == dns_status_pending)
    cancel(&request_);
}

HRESULT CAsynDnsResult::GetHostName(IStringSetter* setter) {
  if (!setter)
    return E_INVALIDARG;
  setter->Set(static_cast<uint32_t>(host_.size()), host_.c_str());
  return S_OK;
}

// Either output may be null, so a caller can ask for just the error or just the count.
HRESULT CAsynDnsResult::GetResult(int32_t* error, int32_t* count) {
  if (error)
    *error = error_;
  if (count)
    *count = static_cast<int32_t>(addresses_.size());
  return S_OK;
}

// With no addresses, every index is refused, 0 included.
HRESULT CAsynDnsResult::GetAddress(uint32_t index, uint32_t* address) {
  if (!address || index >= addresses_.size())
    return E_INVALIDARG;
  *address = string_to_ipv4(addresses_[index]);
  return S_OK;
}

HRESULT CAsynDns::create(singleton_instance* s, IAsynDns** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  auto* dns = new (std::nothrow) CAsynDns(s);
  if (!dns)
    return E_OUTOFMEMORY;
  dns->AddRef();
  *out = static_cast<IAsynDnsResolve*>(dns);
  return S_OK;
}

HRESULT CAsynDns::Resolve(IAsynIoOperation* operation,
                          int32_t length,
                          const char* host) {
  singleton_instance* s = singleton();
  if (!is_frame_thread(s))
    return E_ACCESSDENIED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op || length <= 0 || !host)
    return E_INVALIDARG;
  // Exactly length bytes are copied, so host needs no terminating null and may be freed once this
  // returns.
  auto* result = new (std::nothrow)
      CAsynDnsResult(std::string(host, static_cast<size_t>(length)));
  if (!result)
    return E_OUTOFMEMORY;
  result->AddRef();

  op->AddRef();  // held until the completion has been delivered
  op->push_stage(static_cast<CAsynIoOperationLayer*>(this), io_stage_values{});
  asyn_io_operation* record = op->record();
  record->set_kind(asyn_io_kind_dns_lookup);
  // The record, stage and result object are all set up before start_lookup(), because from then on
  // the lookup can end on another thread and overwrite this status.
  record->set_result(dns_status_pending, 0);
  record->set_pending(true);
  op->SetResultObject(static_cast<IAsynDnsResult*>(result));
  dns_request* request = result->request();
  request->operation = op;
  result->Release();  // the operation holds it now
  start_lookup(request);
  return S_OK;
}

void CAsynDns::on_stage_complete(CAsynIoOperation* operation,
                                 const io_stage_values&) {
  int32_t error = 0;
  uint32_t bytes = 0;
  operation->GetResult(&error, &bytes);
  // On failure the result object is left untouched, and the status is read from the operation
  // itself.
  if (error == 0) {
    IUnknown* object = nullptr;
    operation->GetResultObject(&object);
    IAsynDnsResult* result = nullptr;
    if (object &&
        SUCCEEDED(object->QueryInterface(IAsynDnsResult::iid,
                                         reinterpret_cast<void**>(&result)))) {
      static_cast<CAsynDnsResult*>(result)->set_error(0);
      // QueryInterface and GetResultObject each hand over a reference, hence the two releases.
      result->Release();
    }
    if (object)
      object->Release();
  }
  // Reached on failure as well, so the caller hears of every completed lookup.
  operation->dispatch();
}

}  // namespace framework
