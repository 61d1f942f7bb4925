/*
 * Opens a listening TCP port and turns accepted connections into socket objects. Wrong thread,
 * wrong state and bad arguments come back at once as the HRESULT, while the outcome of a listen or
 * accept travels through the operation's completion. An accept pushes the listener onto the
 * operation as a stage, so its completion passes through on_stage_complete before the caller is
 * told. Accept and Close need a ListenOn that succeeded.
 */
#include "framework/sockets/CAsynTcpListener.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "common/base/socket_exception.h"
#include "common/com_utility/setter.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/sockets/CAsynTcpSocket.h"

namespace framework {

CAsynTcpListener::CAsynTcpListener(singleton_instance* s)
    : with_singleton(s), device_(std::make_unique<asyn_socket_device_imp>(s)) {}

CAsynTcpListener::~CAsynTcpListener() = default;

bool CAsynTcpListener::in_frame_thread() const {
  return is_frame_thread(singleton());
}

void* CAsynTcpListener::query_more(REFIID riid) {
  if (riid == IAsynTcpListener::iid)
    return static_cast<IAsynTcpListener*>(this);
  return nullptr;
}

HRESULT CAsynTcpListener::Listen(uint16_t port, IAsynIoOperation* op) {
  // Address 0 is INADDR_ANY, so the port is not tied to one local address.
  return ListenOn(0, port, op);
}

HRESULT CAsynTcpListener::ListenOn(uint32_t address,
                                   uint16_t port,
                                   IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (listening_)
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  int32_t error = 0;
  try {
    device_->listen_on(address, port);
    // Set after listen_on has returned: a listen that throws leaves the flag false, and ListenOn
    // can be tried again.
    listening_ = true;
  } catch (const socket_exception& e) {
    error = e.code();
  } catch (const io_exception& e) {
    error = io_error_code(e);
  }
  post_operation_result(op, error);
  return S_OK;
}

HRESULT CAsynTcpListener::GetLocalAddress(IStringSetter* address,
                                          uint16_t* port) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!address || !port)
    return E_INVALIDARG;
  sockaddr_in a{};
  try {
    if (!device_->local_address(&a))
      return E_FAIL;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
  *port = ntohs(a.sin_port);
  return address->Set(static_cast<uint32_t>(strlen(text)), text);
}

HRESULT CAsynTcpListener::Accept(IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_)
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  // The stage goes on before the device gets the record, because the completion needs it to reach
  // complete_accept.
  op->push_stage(this, io_stage_values{});
  asyn_io_operation* rec = op->record();
  int32_t error = 0;
  try {
    device_->accept(rec);
    return S_OK;
  } catch (const socket_exception& e) {
    error = e.code();
  }
  rec->set_result(error, 0);
  // Without a posted completion nothing else would undo the two steps above, so the stage and the
  // reference are taken back here.
  if (!singleton()->io_manager->post_completion(rec)) {
    op->pop_stage();
    op->Release();
  }
  return S_OK;
}

void CAsynTcpListener::on_stage_complete(CAsynIoOperation* op,
                                         const io_stage_values&) {
  complete_accept(singleton(), op);
}

HRESULT CAsynTcpListener::Close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!listening_)
    return E_UNEXPECTED;
  device_->close();
  listening_ = false;
  return S_OK;
}

}  // namespace framework
