/*
 * Offers a listener whose port is opened by a SOCKS5 proxy rather than on this machine.
 * CAsynSock5TcpListener checks the thread, its state and the arguments, takes a reference on the
 * operation and passes the operation's record to socks_asyn_server_socket, which runs the exchange
 * through socks_wrapper. A caller uses Listen, waits for its completion, then calls Accept. The
 * two layers keep separate state: listening_ spans Listen to Close, while a null device_ means
 * that the proxy connection has already been given to an accept.
 */
#include "framework/socks/CAsynSock5TcpListener.h"

#include "common/base/socket_exception.h"
#include "common/com_utility/setter.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/frame_check.h"
#include "framework/sockets/CAsynTcpSocket.h"

namespace framework {

namespace {
constexpr char kSource[] = ".\\socks_asyn_server_socket";
}

// The wrapper works on a raw pointer to the device, so device_ has to be built before wrapper_;
// the order of the members in the class ensures it.
socks_asyn_server_socket::socks_asyn_server_socket(singleton_instance* s,
                                                   std::string proxy_host,
                                                   uint16_t proxy_port,
                                                   std::string user,
                                                   std::string password,
                                                   std::string target_host,
                                                   uint16_t target_port)
    : with_singleton(s),
      device_(std::make_unique<asyn_socket_device_imp>(s)),
      wrapper_(std::make_unique<socks_wrapper>(s,
                                               device_.get(),
                                               std::move(proxy_host),
                                               proxy_port,
                                               std::move(user),
                                               std::move(password))),
      target_host_(std::move(target_host)),
      target_port_(target_port) {
  // Ownership moves to the operation, and release leaves device_ null, which is how
  // ready_to_accept, accept and close later know that the connection is no longer theirs.
  wrapper_->on_accepted = [this](asyn_io_operation* op) {
    // The proxy connection now carries the accepted peer.
    op->attach_device(device_.release());
  };
}

// Closes while the members still exist, so the wrapper is cancelled before it and the device it
// points to are destroyed.
socks_asyn_server_socket::~socks_asyn_server_socket() {
  close();
}

void socks_asyn_server_socket::listen(uint16_t, asyn_io_operation* op) {
  FRAME_CHECK(!op->is_pending(), "operation_ptr->is_pending() == false",
              kSource, 40);
  wrapper_->bind(target_host_, target_port_, op);
}

// A device already handed over counts as ready, so a further Accept is not refused with
// E_UNEXPECTED but goes through and learns of the failure from its operation.
bool socks_asyn_server_socket::ready_to_accept() const {
  return !device_ || (wrapper_->has_operation() && !wrapper_->negotiating());
}

void socks_asyn_server_socket::accept(asyn_io_operation* op) {
  FRAME_CHECK(!op->is_pending(), "operation_ptr->is_pending() == false",
              kSource, 50);
  if (!device_) {
    // There is no I/O to wait for, so the result is set by hand and posted to the I/O manager; the
    // caller then gets this failure as a completion, like the other outcomes of an accept.
    op->set_kind(asyn_io_kind_accept);
    op->set_result(-1, 0);
    if (!singleton()->io_manager->post_completion(op)) {
      // The post was refused, so no completion will follow: the pending mark is cleared and the
      // handler, if there is one, is told that the operation is abandoned.
      op->set_pending(false);
      if (asyn_io_handler_base* h = op->handdler_ptr())
        h->on_abandon(op);
    }
    return;
  }
  wrapper_->accept(op);
}

// After a hand-over device_ is null, so closing the listener leaves the accepted connection open;
// only the wrapper is cancelled.
void socks_asyn_server_socket::close() {
  if (device_)
    device_->close();
  wrapper_->cancel();
}

void socks_asyn_server_socket::bound_address(std::string* address) {
  *address = wrapper_->bound_address();
}

uint16_t socks_asyn_server_socket::bound_port() {
  return wrapper_->bound_port();
}

// ---------------------------------------------------------------------------

CAsynSock5TcpListener::CAsynSock5TcpListener(singleton_instance* s,
                                             std::string proxy_host,
                                             uint16_t proxy_port,
                                             std::string user,
                                             std::string password,
                                             std::string target_host,
                                             uint16_t target_port)
    : with_singleton(s),
      server_(std::make_unique<socks_asyn_server_socket>(s,
                                                         std::move(proxy_host),
                                                         proxy_port,
                                                         std::move(user),
                                                         std::move(password),
                                                         std::move(target_host),
                                                         target_port)) {}

// Destroying server_ closes the proxy connection if Close was not called and no accept took it.
CAsynSock5TcpListener::~CAsynSock5TcpListener() = default;

bool CAsynSock5TcpListener::in_frame_thread() const {
  return is_frame_thread(singleton());
}

void* CAsynSock5TcpListener::query_more(REFIID riid) {
  // The result travels as void*, so it must already point to the exact interface asked for; the
  // two casts walk from this object to that base.
  if (riid == IAsynTcpListener::iid)
    return static_cast<IAsynTcpListener*>(
        static_cast<IAsynTcpListenerFull*>(this));
  return nullptr;
}

HRESULT CAsynSock5TcpListener::Listen(uint16_t port,
                                      IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (listening_)
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  try {
    server_->listen(port, op->record());
  } catch (const std::exception&) {
    // No completion will come to drop the reference, so it is dropped here. listening_ is still
    // false, which lets the caller try Listen again.
    op->Release();
    return E_FAIL;
  }
  // Set once the negotiation has started, not when the proxy has answered, so a second Listen is
  // refused meanwhile. Only Close clears it.
  listening_ = true;
  return S_OK;
}

// The local address is ignored because the listening is done by the proxy; the checks are left to
// Listen.
HRESULT CAsynSock5TcpListener::ListenOn(uint32_t,
                                        uint16_t port,
                                        IAsynIoOperation* operation) {
  return Listen(port, operation);
}

// The answer is the proxy's address as text and its port, taken from the first reply, so it is
// meaningful once Listen's operation has completed.
HRESULT CAsynSock5TcpListener::GetLocalAddress(IStringSetter* address,
                                               uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_)
    return E_UNEXPECTED;
  if (!address || !port)
    return E_INVALIDARG;
  std::string text;
  server_->bound_address(&text);
  address->Set(static_cast<uint32_t>(text.size()), text.data());
  *port = server_->bound_port();
  return S_OK;
}

HRESULT CAsynSock5TcpListener::Accept(IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_ || !server_->ready_to_accept())
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  // Pushed before the accept starts, so that the stage is already on the operation when its
  // completion comes, even for the one posted at once when the device is gone.
  op->push_stage(this, io_stage_values{});
  server_->accept(op->record());
  return S_OK;
}

HRESULT CAsynSock5TcpListener::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_)
    return E_UNEXPECTED;
  // From here Accept and GetLocalAddress answer E_UNEXPECTED, and so does a second Close.
  server_->close();
  listening_ = false;
  return S_OK;
}

// Accept pushed this object with empty stage values, so there is nothing to read from them here.
void CAsynSock5TcpListener::on_stage_complete(CAsynIoOperation* op,
                                              const io_stage_values&) {
  complete_accept(singleton(), op);
}

}  // namespace framework
