/*
 * Looks up one host name on the client frame and reports the outcome to the sender as
 * kDnsResultMessage, carrying either an address or 0 with an error code. start() creates the
 * operation and its resolver, on_operation_complete() reads the answer, and both endings go
 * through drop_lookup(), after which start() can run again. The addresses found and the chosen one
 * stay in the handler for its owner.
 */
#include "cloudtally/asyn_dns_handler.h"

#include "cloudtally/ip_operation.h"
#include "common/com_utility/setter.h"
#include "interfaces/framework_dns.h"

namespace cloudtally {

using frame_client::asyn_io_operation;

// ---- asyn_dns

asyn_dns::asyn_dns() {
  // A failure here surfaces later: resolve() answers E_FAIL, which start() reports through fail().
  if (FAILED(frame_client::client_frame()->CreateDns(&dns_)))
    dns_ = nullptr;
}

asyn_dns::~asyn_dns() {
  if (dns_)
    dns_->Release();
}

HRESULT asyn_dns::resolve(asyn_io_operation* operation,
                          const std::string& host) {
  if (!dns_)
    return E_FAIL;
  return static_cast<IAsynDnsResolve*>(dns_)->Resolve(
      operation->framework_operation(), static_cast<int32_t>(host.size()),
      host.data());
}

bool asyn_dns::get_result(asyn_io_operation* operation,
                          asyn_dns_result* result) {
  // Preset to a failure, because on_operation_complete() ignores the return value and looks only
  // at the error and the addresses.
  result->error = -1;
  result->addresses.clear();
  result->name.clear();
  IUnknown* object = nullptr;
  if (FAILED(operation->framework_operation()->GetResultObject(&object)) ||
      !object)
    return false;
  IAsynDnsResult* answer = nullptr;
  const HRESULT hr = object->QueryInterface(IAsynDnsResult::iid,
                                            reinterpret_cast<void**>(&answer));
  // The answer holds its own reference, so the object can go before the result is checked.
  object->Release();
  if (FAILED(hr) || !answer)
    return false;
  {
    CStringSetter setter(result->name);
    answer->GetHostName(&setter);
  }
  int32_t count = 0;
  answer->GetResult(&result->error, &count);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t address = 0;
    if (SUCCEEDED(answer->GetAddress(static_cast<uint32_t>(i), &address)))
      result->addresses.push_back(ip_operation::address_to_string(address));
  }
  answer->Release();
  return true;
}

// ---- asyn_dns_handler

asyn_dns_handler::asyn_dns_handler(std::string host,
                                   plugin_client::asyn_message_sender* sender)
    : host_(std::move(host)), sender_(sender), random_(std::random_device{}()) {
  // A host that is already a numeric address is chosen at once, before any lookup.
  uint32_t address = 0;
  if (ip_operation::parse_address(host_, &address))
    chosen_ = host_;
}

asyn_dns_handler::~asyn_dns_handler() {
  drop_lookup();
}

void asyn_dns_handler::start() {
  // A set resolver_ marks a running lookup; a second start() is ignored until drop_lookup() clears
  // it.
  if (resolver_)
    return;
  try {
    lookup_ = new asyn_io_operation(this, 0);
  } catch (const frame_client::operation_exception&) {
    lookup_ = nullptr;
  }
  resolver_ = std::make_unique<asyn_dns>();
  if (!lookup_)
    return fail(E_OUTOFMEMORY);
  lookup_->set_started(frame_client::operation_kind_none);
  const HRESULT hr = resolver_->resolve(lookup_, host_);
  if (FAILED(hr))
    fail(hr);  // refused at once: no completion would ever come
}

void asyn_dns_handler::on_operation_complete(asyn_io_operation* op) {
  uint32_t bytes = 0;
  int32_t error = 0;
  if (!op->get_result(&bytes, &error))
    return fail(error);
  if (op != lookup_)
    return;
  asyn_dns_result answer;
  asyn_dns::get_result(op, &answer);
  if (answer.error != 0 || answer.addresses.empty())
    return fail(answer.error);
  addresses_.insert(addresses_.end(), answer.addresses.begin(),
                    answer.addresses.end());
  // Both bounds are inclusive: three addresses give an index from 0 to 2. The empty check above
  // keeps size() - 1 from wrapping.
  std::uniform_int_distribution<size_t> pick(0, answer.addresses.size() - 1);
  chosen_ = answer.addresses[pick(random_)];
  uint32_t address = 0;
  ip_operation::parse_address(chosen_, &address);
  // Sent before the lookup is dropped: the owner reads the handler inside.
  if (sender_)
    sender_->SendMessage(kDnsResultMessage, address, 0);
  drop_lookup();
}

void asyn_dns_handler::reset() {
  drop_lookup();
}

void asyn_dns_handler::drop_lookup() {
  if (lookup_) {
    release_operation(lookup_);
    lookup_ = nullptr;
  }
  resolver_.reset();
}

// Drops the lookup first, unlike the success path, so the owner can call start() again from inside
// the message.
void asyn_dns_handler::fail(int32_t error) {
  drop_lookup();
  // The cast through uint32_t prevents sign extension: where uintptr_t has 64 bits, -1 arrives as
  // 0xFFFFFFFF.
  if (sender_)
    sender_->SendMessage(kDnsResultMessage, 0,
                         static_cast<uintptr_t>(static_cast<uint32_t>(error)));
}

}  // namespace cloudtally
