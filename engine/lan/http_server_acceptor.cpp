#include "engine/lan/http_server_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/base/socket_exception.h"
#include "common/base/vexal_assert.h"
#include "engine/lan/data_handler_manager.h"
#include "platform/com/com.h"

namespace engine {

bool is_lan_address(uint32_t address) {
  const uint32_t a = ntohl(address);
  return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == 0xAC1 ||
         (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
}

namespace {
// Outlives the server objects: a server made again after the sixth failure
// starts counting from where the old one was reset.
uint32_t s_accept_failures = 0;
}  // namespace

uint32_t http_server_acceptor::failure_count() {
  return s_accept_failures;
}

void http_server_acceptor::set_failure_count_for_testing(uint32_t count) {
  s_accept_failures = count;
}

http_server_acceptor::http_server_acceptor(http_server_acceptor_events* events,
                                           lan_serve_links* links)
    : events_(events),
      manager_(std::make_unique<data_handler_manager>(links)) {}

http_server_acceptor::~http_server_acceptor() {
  stop();
}

void http_server_acceptor::listen(uint16_t port) {
  if (!op_)
    op_ = new frame_client::asyn_io_operation(this, 0);
  start_listen(port);
}

void http_server_acceptor::start_listen(uint16_t port) {
  port_ = port;
  // A fresh listener for every attempt: one whose bind failed is not reused.
  listener_ = std::make_unique<frame_client::asyn_tcp_listener>();
  listener_->bind(port, op_);
}

void http_server_acceptor::stop() {
  release_all_operations();
  op_ = nullptr;
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  if (manager_)
    manager_->stop();
}

void http_server_acceptor::on_operation_complete(
    frame_client::asyn_io_operation* op) {
  uint32_t bytes = 0;
  int32_t error = 0;
  const bool ok = op->get_result(&bytes, &error);
  if (op->kind() == frame_client::operation_kind_bind)
    on_listened(ok, error);
  else if (op->kind() == frame_client::operation_kind_accept)
    on_accepted(op, ok);
  else
    VEXAL_ASSERT(false);
}

void http_server_acceptor::on_listened(bool ok, int32_t error) {
  if (!ok) {
    if (error == kAddressInUse && port_ < 65535) {
      try {
        start_listen(static_cast<uint16_t>(port_ + 1));
        return;
      } catch (const socket_exception&) {
      }
    }
    port_ = 0;
    listener_.reset();
    events_->on_listen_done(0);
    return;
  }
  try {
    listener_->accept(op_);
  } catch (const socket_exception&) {
    port_ = 0;
    listener_.reset();
    events_->on_listen_done(0);
    return;
  }
  events_->on_listen_done(port_);
}

void http_server_acceptor::on_accepted(frame_client::asyn_io_operation* op,
                                       bool ok) {
  if (ok) {
    s_accept_failures = 0;
    platform::com_ptr<IUnknown> object;
    op->detach_object(object.put());
    platform::com_ptr<IAsynTcpSocket> socket;
    if (object)
      object->QueryInterface(IAsynTcpSocket::iid, socket.put_void());
    if (socket) {
      frame_client::asyn_socket_device* device = nullptr;
      try {
        device = new frame_client::asyn_tcp_device(socket.get());
      } catch (const socket_exception&) {
      }
      sockaddr_in local{}, peer{};
      if (device &&
          (!device->local_address(&local) || !device->peer_address(&peer) ||
           !is_lan_address(local.sin_addr.s_addr) ||
           !is_lan_address(peer.sin_addr.s_addr))) {
        // Not a connection of the local network: closed unread.
        delete device;
        device = nullptr;
      }
      if (device)
        manager_->add_socket(device);
    }
  } else if (s_accept_failures >= kMaxAcceptFailures) {
    // A server made again starts with a clean count, so that its first
    // failed accept does not end it at once.
    s_accept_failures = 0;
    // Last statement: the server may delete this acceptor in the call.
    events_->on_accept_broken();
    return;
  } else {
    ++s_accept_failures;
  }
  try {
    listener_->accept(op_);
  } catch (const socket_exception&) {
    // A listener that can no longer accept counts as broken.
    events_->on_accept_broken();
  }
}

}  // namespace engine
