/*
 * Turns each caller's datagram into one exchange with the proxy's relay, using internal operations
 * for the association, the receive and the send. A caller's operation is held in bind_user_,
 * read_user_ or write_user_ while its internal counterpart runs; on_complete matches the
 * counterpart by pointer and then ends the held one. A held read or write also marks that
 * direction as busy, so one of each can be pending at a time. Bind must have ended well before
 * Read or Write is accepted, and Close aborts whatever is still held.
 */
#include "framework/socks/CAsynSock5UdpSocket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "common/base/socket_exception.h"
#include "framework/core/CAsynIoOperation.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/dns/CAsynDns.h"
#include "interfaces/framework_dns.h"

namespace framework {

namespace {

// Two reserved bytes, a fragment byte and an address type, then 4 bytes of IPv4 address and 2 of
// port: 4 + 4 + 2 = 10.
constexpr uint32_t kHeader = 10;
// Header included, so at most 2038 bytes of payload are received.
constexpr uint32_t kReceiveSize = 2048;
// A payload longer than the caller's buffer is cut: 2038 bytes read into 1500 lose the last 538.
constexpr uint32_t kSmallestRead = 1500;
// With the header a full write is 1410 bytes, exactly the buffer that write_op_ gets, so the copy
// in Write cannot overrun it.
constexpr uint32_t kLargestWrite = 1400;

// False when the interface does not resolve to an idle operation or has no usable range. The range
// is asked for again on delivery and not remembered from Read.
bool range_of(IAsynIoOperation* itf, uint8_t** data, uint32_t* length) {
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(itf);
  return op && op->io_range(data, length);
}

}  // namespace

// The sink of the relay name's lookup.
class CAsynSock5UdpSocket::lookup_sink
    : public forwarding_op_sink<CAsynSock5UdpSocket,
                                &CAsynSock5UdpSocket::relay_resolved> {
 public:
  using forwarding_op_sink::forwarding_op_sink;
};

CAsynSock5UdpSocket::CAsynSock5UdpSocket(singleton_instance* s,
                                         std::string proxy_host,
                                         uint16_t proxy_port,
                                         std::string user,
                                         std::string password)
    : asyn_io_handler(s),
      proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      user_(std::move(user)),
      password_(std::move(password)),
      udp_(s) {}

CAsynSock5UdpSocket::~CAsynSock5UdpSocket() {
  // Close refuses a second call, so it runs here only if the owner has not closed the socket.
  if (state_ != state_closed)
    Close();
  // The lookup operation may outlive this object and its sink with it, so the sink is told to
  // forget before the reference is dropped.
  if (lookup_sink_) {
    lookup_sink_->forget();
    lookup_sink_->Release();
  }
  if (dns_)
    dns_->Release();
}

bool CAsynSock5UdpSocket::in_frame_thread() const {
  return is_frame_thread(singleton());
}

void* CAsynSock5UdpSocket::query_more(REFIID riid) {
  if (riid == IAsynIoDevice::iid)
    return static_cast<IAsynIoDevice*>(this);
  return nullptr;
}

HRESULT CAsynSock5UdpSocket::ReadAll(IAsynIoOperation*) {
  return E_NOTIMPL;
}
HRESULT CAsynSock5UdpSocket::WriteAll(IAsynIoOperation*) {
  return E_NOTIMPL;
}

// Misuse is answered by the return value and leaves the operation alone. Once the operation is
// held, S_OK is returned even on failure and the error travels in the operation. A failed Bind
// cannot be repeated on the same object, as the state is no longer new.
HRESULT CAsynSock5UdpSocket::Bind(uint32_t address,
                                  uint16_t port,
                                  IAsynIoOperation* operation) {
  if (state_ != state_new)
    return E_UNEXPECTED;
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  bind_user_ = operation;
  bind_user_->AddRef();
  int32_t error = 0;
  try {
    if (!udp_.bind(address, port)) {
      error = E_FAIL;
    } else {
      // Asked for after the bind because port 0 lets the system choose, and the proxy must be told
      // the port really in use.
      uint32_t local = 0;
      uint16_t local_port = 0;
      udp_.local_address(&local, &local_port);
      char text[INET_ADDRSTRLEN] = {};
      in_addr a{local};
      inet_ntop(AF_INET, &a, text, sizeof(text));
      control_ = std::make_unique<asyn_socket_device_imp>(singleton());
      // The wrapper works on a raw pointer to control_, so control_ has to exist first and outlive
      // it.
      wrapper_ = std::make_unique<socks_wrapper>(singleton(), control_.get(),
                                                 proxy_host_, proxy_port_,
                                                 user_, password_);
      associate_op_ = new_operation(0);
      // Set before the negotiation starts, because bound() drops any result that arrives in
      // another state.
      state_ = state_associating;
      wrapper_->associate(text, local_port, associate_op_);
      return S_OK;
    }
  } catch (const socket_exception& e) {
    error = e.code();
  } catch (const io_exception& e) {
    error = io_error_code(e);
  }
  // Failed before the negotiation began: like a failed bind.
  state_ = state_failed;
  complete_held_operation(singleton(), bind_user_, error, 0);
  return S_OK;
}

// Close sets the three pointers to null, so a completion that comes after it matches none of them.
void CAsynSock5UdpSocket::on_complete(asyn_io_operation* op) {
  int32_t error = 0;
  uint32_t bytes = 0;
  op->get_result(&error, &bytes);
  if (op == associate_op_) {
    associated(error);
  } else if (op == read_op_) {
    if (error != 0)
      complete_held_operation(singleton(), read_user_, error, 0);
    else
      on_datagram(op);
  } else if (op == write_op_) {
    // Success reports the caller's length and not the bytes sent: a 5-byte payload leaves as 15
    // bytes and completes with 5.
    if (error != 0)
      complete_held_operation(singleton(), write_user_, error, 0);
    else
      complete_held_operation(singleton(), write_user_, 0, write_length_);
  }
}

void CAsynSock5UdpSocket::associated(int32_t error) {
  if (error != 0) {
    bound(error);
    return;
  }
  // Stored now, as a later lookup supplies only the address.
  relay_port_ = wrapper_->bound_port();
  const std::string& relay = wrapper_->bound_address();
  in_addr a{};
  // An empty address fails the bind, an IPv4 literal is used at once in network order, and
  // anything else is taken as a name, which leaves the bind pending until relay_resolved.
  if (relay.empty()) {
    bound(-1);
  } else if (inet_pton(AF_INET, relay.c_str(), &a) == 1) {
    relay_address_ = a.s_addr;
    bound(0);
  } else {
    // A name: look it up through the frame's DNS client.
    if (!lookup_sink_) {
      lookup_sink_ = new lookup_sink(this);
      lookup_sink_->AddRef();
    }
    CAsynIoOperation* lookup =
        CAsynIoOperation::create(singleton(), lookup_sink_);
    if (lookup) {
      // The step through IAsynFileScatterOperation settles which base the IAsynIoOperation pointer
      // comes from.
      lookup_ = static_cast<IAsynIoOperation*>(
          static_cast<IAsynFileScatterOperation*>(lookup));
      lookup_->SetUserData(0);
    }
    if (!dns_ && FAILED(CAsynDns::create(singleton(), &dns_)))
      dns_ = nullptr;
    // If the lookup cannot start, the bind ends here with -1; a lookup_ created by then stays
    // until Close releases it.
    if (!lookup_ || !dns_ ||
        FAILED(static_cast<IAsynDnsResolve*>(dns_)->Resolve(
            lookup_, static_cast<int32_t>(relay.size()), relay.data())))
      bound(-1);
  }
}

// A lookup that succeeds without a usable first address counts as failed with -1. After Close,
// lookup_ is already null and bound() ignores the outcome.
void CAsynSock5UdpSocket::relay_resolved(IAsynIoOperation* lookup) {
  int32_t error = 0;
  lookup->GetResult(&error, nullptr);
  if (error == 0) {
    platform::com_ptr<IUnknown> object;
    lookup->GetResultObject(object.put());
    platform::com_ptr<IAsynDnsResult> result;
    if (!object ||
        FAILED(object->QueryInterface(
            IAsynDnsResult::iid, reinterpret_cast<void**>(result.put()))) ||
        FAILED(result->GetAddress(0, &relay_address_)))
      error = -1;
  }
  if (lookup_) {
    lookup_->Release();
    lookup_ = nullptr;
  }
  bound(error);
}

void CAsynSock5UdpSocket::bound(int32_t error) {
  // Keeps a late result from reviving a closed socket; Close has ended the bind with E_ABORT by
  // then.
  if (state_ != state_associating)
    return;
  state_ = error == 0 ? state_ready : state_failed;
  complete_held_operation(singleton(), bind_user_, error, 0);
}

HRESULT CAsynSock5UdpSocket::Read(IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (state_ != state_ready || read_user_)
    return E_UNEXPECTED;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!range_of(operation, &data, &length) || length < kSmallestRead)
    return E_INVALIDARG;
  // Held before the receive starts, because start_receive reports a failure through read_user_.
  read_user_ = operation;
  read_user_->AddRef();
  start_receive();
  return S_OK;
}

// Serves both a new Read and the wait after a dropped datagram, reusing one internal operation
// whose old result is cleared first. A throwing read becomes the completion of the caller's
// operation, so Read still answers S_OK.
void CAsynSock5UdpSocket::start_receive() {
  if (!read_op_)
    read_op_ = new_operation(kReceiveSize);
  try {
    read_op_->clear_result();
    udp_.read(read_op_, kReceiveSize, 0);
  } catch (const socket_exception& e) {
    complete_held_operation(singleton(), read_user_, e.code(), 0);
  }
}

void CAsynSock5UdpSocket::on_datagram(asyn_io_operation* op) {
  int32_t error = 0;
  uint32_t received = 0;
  op->get_result(&error, &received);
  sockaddr_in from{};
  std::memcpy(&from, op->address(), sizeof(from));
  // Address and port must both match; the caller's read stays pending through any number of
  // foreign datagrams.
  if (from.sin_addr.s_addr != relay_address_ ||
      ntohs(from.sin_port) != relay_port_) {
    start_receive();  // not from the relay: dropped
    return;
  }
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!read_user_ || !range_of(read_user_, &data, &length)) {
    complete_held_operation(singleton(), read_user_, E_INVALIDARG, 0);
    return;
  }
  uint32_t copied = 0;
  const uint8_t* d = op->buffer();
  // The check keeps the unsigned subtraction from wrapping. 16 bytes received give 6 of payload;
  // fewer than 10 end the read with 0 bytes and leave the operation's address alone.
  if (received >= kHeader) {
    copied = std::min(received - kHeader, length);
    std::memcpy(data, d + kHeader, copied);
    uint32_t address;
    std::memcpy(&address, d + 4, 4);
    // The address keeps its network order, while the port is put together in host order: bytes 1
    // and 187 give 443.
    read_user_->SetAddress(address, static_cast<uint16_t>((d[8] << 8) | d[9]));
  }
  complete_held_operation(singleton(), read_user_, 0, copied);
}

HRESULT CAsynSock5UdpSocket::Write(IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (state_ != state_ready || write_user_)
    return E_UNEXPECTED;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!range_of(operation, &data, &length) || length > kLargestWrite)
    return E_INVALIDARG;
  uint32_t address = 0;
  uint16_t port = 0;
  operation->GetAddress(&address, &port);
  // Allocated once at full size. Reusing it is possible because write_user_ bars a new Write until
  // the previous one has completed.
  if (!write_op_)
    write_op_ = new_operation(kHeader + kLargestWrite);
  uint8_t* d = write_op_->buffer();
  d[0] = d[1] = d[2] = 0;
  // Type 1 says that an IPv4 address follows; port 53 becomes the bytes 0 and 53.
  d[3] = 1;
  std::memcpy(d + 4, &address, 4);
  d[8] = static_cast<uint8_t>(port >> 8);
  d[9] = static_cast<uint8_t>(port);
  std::memcpy(d + kHeader, data, length);
  // The packet itself goes to the relay; the real destination stands only in the header.
  write_op_->set_ipv4_peer(relay_address_, relay_port_);
  write_user_ = operation;
  write_user_->AddRef();
  write_length_ = length;
  try {
    write_op_->clear_result();
    udp_.write(write_op_, kHeader + length, 0);
  } catch (const socket_exception& e) {
    complete_held_operation(singleton(), write_user_, e.code(), 0);
  }
  return S_OK;
}

// Answers the relay's address and port, not those of the local UDP socket, which is why the
// association must be ready. Either pointer may be null.
HRESULT CAsynSock5UdpSocket::GetLocalAddress(uint32_t* address,
                                             uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (state_ != state_ready)
    return E_UNEXPECTED;
  if (address)
    *address = relay_address_;
  if (port)
    *port = relay_port_;
  return S_OK;
}

HRESULT CAsynSock5UdpSocket::Close() {
  if (state_ == state_closed)
    return E_UNEXPECTED;
  // The wrapper goes first because it uses control_. The internal operations are dropped before
  // the devices close, and the callers' operations are ended last, with E_ABORT.
  if (wrapper_) {
    wrapper_->cancel();
    wrapper_.reset();
  }
  release_all_operations();
  associate_op_ = read_op_ = write_op_ = nullptr;
  if (control_)
    control_->close();
  udp_.close();
  if (lookup_) {
    lookup_->Cancel();
    lookup_->Release();
    lookup_ = nullptr;
  }
  complete_held_operation(singleton(), bind_user_, E_ABORT, 0);
  complete_held_operation(singleton(), read_user_, E_ABORT, 0);
  complete_held_operation(singleton(), write_user_, E_ABORT, 0);
  state_ = state_closed;
  return S_OK;
}

}  // namespace framework
