// CAsynDns and CAsynDnsResult: the asynchronous front end of the DNS client.
//
// Resolve pushes the object's layer onto the operation, hangs a new result
// object on it and starts the lookup. When the lookup ends, the DNS client
// posts the operation (its error = the lookup's status) to the frame thread;
// the layer's completion then passes it on to the operation's next stage or
// sink. The result object owns the lookup's request; destroying it while the
// request is still queued withdraws the request first.
//
// Thread-safety: Resolve and every slot of the result run on the frame
// thread; the result's address list is written by the DNS client's threads
// only before the operation is posted.
#pragma once

#include <string>
#include <vector>

#include "framework/core/CAsynIoOperation.h"
#include "framework/core/singleton_instance.h"
#include "framework/dns/dns_request.h"
#include "interfaces/framework_dns.h"
#include "platform/com/object.h"

namespace framework {

class CAsynDnsResult : public platform::com_object_root<IAsynDnsResult> {
 public:
  explicit CAsynDnsResult(std::string host);
  ~CAsynDnsResult() override;

  HRESULT GetHostName(IStringSetter* setter) override;
  HRESULT GetResult(int32_t* error, int32_t* count) override;
  HRESULT GetAddress(uint32_t index, uint32_t* address) override;

  dns_request* request() { return &request_; }
  void set_error(int32_t error) { error_ = error; }
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  std::string host_;
  int32_t error_ = 0;
  std::vector<std::string> addresses_;
  dns_request request_;
};

class CAsynDns
    : public platform::com_object_root<IAsynDnsResolve, CAsynIoOperationLayer>,
      public with_singleton {
 public:
  // The object of IAsynFrame slot 25, one reference in *out; E_INVALIDARG for
  // a null out, E_OUTOFMEMORY when it cannot be made.
  static HRESULT create(singleton_instance* s, IAsynDns** out);

  explicit CAsynDns(singleton_instance* s) : with_singleton(s) {}

  HRESULT Resolve(IAsynIoOperation* operation,
                  int32_t length,
                  const char* host) override;
  void on_stage_complete(CAsynIoOperation* operation,
                         const io_stage_values& values) override;
};

}  // namespace framework
