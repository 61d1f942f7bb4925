// Host-name lookup on the frame thread: asyn_dns (one resolver object of the
// frame), asyn_dns_result (what one lookup found) and asyn_dns_handler (one
// host's lookups, reported to its owner as frame message 0).
//
//   resolver_.reset(new asyn_dns_handler("up.example", &sender_));
//   resolver_->start();
//   ... OnMessage(0, address, error): address is the chosen IPv4 address
//   (network order) and error 0, or address 0 and the error;
//   resolver_->get_addresses(&all) lists every address found.
//
// The outcome goes out through the sender's SendMessage, so on the frame
// thread the owner hears it before the handler returns from the completion
// (or from start(), for a lookup the resolver refuses at once): the owner
// must not destroy the handler from inside the message. The handler sends
// nothing once it is reset or destroyed. A lookup the resolver refuses at
// once (an empty host name, no resolver) is reported as an error with the
// resolver's answer, so no handler stays resolving.
//
// Each successful lookup appends every address of the answer, in order, to
// the handler's address list; the chosen address is one of that answer's
// addresses picked at random (a generator of the handler's own). A host
// written as a dotted IPv4 address is its own chosen address from
// construction on; a lookup still runs when started.
//
// Thread-safety: frame thread only (the frame refuses the resolver
// elsewhere).
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "interfaces/framework.h"

namespace cloudtally {

// The outcome message of a lookup.
constexpr uint32_t kDnsResultMessage = 0;

struct asyn_dns_result {
  std::string name;    // the host name as the resolver reports it
  int32_t error = -1;  // 0 on success; -1 while nothing could be read
  std::vector<std::string> addresses;  // dotted, in the resolver's order
};

class asyn_dns {
 public:
  // Asks the frame for a resolver; valid() tells whether it gave one.
  asyn_dns();
  ~asyn_dns();
  asyn_dns(const asyn_dns&) = delete;
  asyn_dns& operator=(const asyn_dns&) = delete;

  bool valid() const { return dns_ != nullptr; }
  // Starts the lookup of `host` on `operation`; the resolver's answer
  // (E_FAIL without a resolver).
  HRESULT resolve(frame_client::asyn_io_operation* operation,
                  const std::string& host);
  // Fills `result` from a finished lookup's operation; false (error -1, no
  // addresses) when the operation carries no resolver answer.
  static bool get_result(frame_client::asyn_io_operation* operation,
                         asyn_dns_result* result);

 private:
  IAsynDns* dns_ = nullptr;  // one reference
};

class asyn_dns_handler : public frame_client::asyn_io_handler {
 public:
  // `sender` (may be null) receives the outcome; not owned.
  asyn_dns_handler(std::string host,
                   plugin_client::asyn_message_sender* sender);
  ~asyn_dns_handler() override;

  // Begins one lookup of the host (nothing when one runs already).
  // Virtual, as get_addresses, for the owners' tests.
  virtual void start();
  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  // Ends a running lookup without a message.
  void reset() override;

  std::string get_host() const { return host_; }
  // Replaces `out` by every address found so far.
  virtual void get_addresses(std::vector<std::string>* out) const {
    *out = addresses_;
  }
  const std::string& chosen_address() const { return chosen_; }
  bool resolving() const { return lookup_ != nullptr; }

 private:
  void drop_lookup();
  void fail(int32_t error);

  const std::string host_;
  std::string chosen_;
  std::unique_ptr<asyn_dns> resolver_;                 // while a lookup runs
  frame_client::asyn_io_operation* lookup_ = nullptr;  // while a lookup runs
  std::vector<std::string> addresses_;
  plugin_client::asyn_message_sender* const sender_;
  std::mt19937 random_;
};

}  // namespace cloudtally
