#include "stat/command.h"

#include <algorithm>
#include <utility>

#include "common/base/io_exception.h"
#include "common/com_utility/setter.h"
#include "stat/stat_plugin_state.h"

namespace stat_service {

namespace {

// Answered only by the command objects of this module: QueryInterface hands
// out the object itself, so that an ICommand coming back from a channel can
// be told apart from anyone else's.
constexpr GUID kCommandObjectIid =
    platform::guid("{6B1E0C4D-2F5A-4E87-9D3B-A85C7E21F094}");

}  // namespace

// ---- command

command::command() : CUnknownMultiThread("command(ct_sata)") {}

command::~command() = default;

HRESULT command::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid == kCommandObjectIid) {
    *object = this;  // no reference: a pointer for command::from only
    return S_OK;
  }
  if (riid == ICommand::iid || riid == IUnknown::iid) {
    AddRef();
    *object = static_cast<ICommand*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

command* command::from(ICommand* c) {
  void* object = nullptr;
  if (!c || c->QueryInterface(kCommandObjectIid, &object) != S_OK)
    return nullptr;
  return static_cast<command*>(object);
}

HRESULT command::GetSize(int32_t* size) {
  if (!size)
    return E_POINTER;
  *size = static_cast<int32_t>(EncodeRoom());
  return S_OK;
}

HRESULT command::Encode(uint8_t* buffer, int32_t* length) {
  if (!buffer || !length || *length < 0)
    return E_INVALIDARG;
  uint32_t n = static_cast<uint32_t>(*length);
  try {
    Encode(buffer, &n);
  } catch (const io_exception&) {
    return E_FAIL;
  }
  *length = static_cast<int32_t>(n);
  return S_OK;
}

HRESULT command::Decode(const uint8_t* bytes, int32_t length) {
  if ((!bytes && length) || length < 0)
    return E_INVALIDARG;
  try {
    Decode(bytes, static_cast<uint32_t>(length));
  } catch (const io_exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT command::Dump(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  const std::string text = Dump();
  setter->Set(static_cast<uint32_t>(text.size()), text.data());
  return S_OK;
}

command* command::CreateResponse() {
  return nullptr;
}

HRESULT command::GetResponse(ICommand** reply) {
  if (!reply)
    return E_POINTER;
  *reply = nullptr;
  command* made = CreateResponse();
  if (!made)
    return E_FAIL;
  // The reply field takes the creator's reference.
  reply_.reset();
  reply_.attach(static_cast<ICommand*>(made));
  return reply_->QueryInterface(ICommand::iid, reinterpret_cast<void**>(reply));
}

HRESULT command::GetEvents(ICommandEvents** events) {
  if (!events)
    return E_POINTER;
  *events = nullptr;
  if (!handler_)
    return E_FAIL;
  return handler_->QueryInterface(ICommandEvents::iid,
                                  reinterpret_cast<void**>(events));
}

// ---- command_handler

command_handler::command_handler()
    : CUnknownMultiThread("command_handler(ct_stat)") {}

HRESULT command_handler::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid == ICommandEvents::iid || riid == IUnknown::iid) {
    AddRef();
    *object = static_cast<ICommandEvents*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT command_handler::OnCommand(int32_t error,
                                   ICommand* request,
                                   ICommand* reply) {
  handle(error, command::from(request), command::from(reply));
  return S_OK;
}

// ---- cmd_tcp_handler

cmd_tcp_handler::cmd_tcp_handler(const std::string& host, uint16_t port)
    : host_(host), port_(port) {}

cmd_tcp_handler::~cmd_tcp_handler() {
  std::vector<command*> outstanding;
  std::unique_ptr<command_sender> sender;
  {
    std::lock_guard<std::mutex> hold(lock_);
    outstanding.swap(outstanding_);
    sender = std::move(sender_);
  }
  // Cancelled first, so that no outcome reaches a handler on its way out;
  // then the reference each creator gave the transport goes too.
  for (command* c : outstanding) {
    if (sender && sender->channel())
      sender->channel()->Cancel(c);
  }
  for (command* c : outstanding)
    c->Release();
  sender.reset();
}

size_t cmd_tcp_handler::outstanding_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return outstanding_.size();
}

void cmd_tcp_handler::send(command* c) {
  command_sender* sender = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!sender_)
      sender_ = std::make_unique<template_command_sender<0>>(host_, port_);
    sender = sender_.get();
    c->set_handler(this);
    if (sender->channel())
      outstanding_.push_back(c);
  }
  if (!sender->channel()) {
    // Nothing to send through: the command fails here and now.
    finish(command_error_no_channel, c, nullptr);
    return;
  }
  // Listed before it leaves, so that an outcome can never come for a
  // command the handler does not know.
  sender->send(c, false);
}

void cmd_tcp_handler::handle(int32_t error, command* request, command* reply) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(outstanding_.begin(), outstanding_.end(), request);
    // An outcome for a command that is not outstanding (never sent here, or
    // reported already) is not one the channel may give: it is ignored
    // rather than released a second time.
    if (it == outstanding_.end())
      return;
    outstanding_.erase(it);
  }
  finish(error, request, reply);
}

void cmd_tcp_handler::finish(int32_t error, command* request, command* reply) {
  if (error != 0)
    on_error(error, request, reply);
  else
    on_response(request, reply);
  request->Release();
}

// ---- senders

command_sender::~command_sender() {
  if (started_ && channel_)
    channel_->Stop();
  channel_.reset();
}

template_command_sender<0>::template_command_sender(const std::string& host,
                                                    uint16_t port)
    : command_sender(host, port) {
  platform::com_ptr<INetworkProxy> proxy = network_proxy();
  if (!proxy)
    return;
  ICommandChannel* made = nullptr;
  proxy->CreateChannel(0, static_cast<int32_t>(host.size()), host.data(), port,
                       &made);
  if (!made)
    return;
  channel_.attach(made);
  channel_->Start();
  started_ = true;
}

void template_command_sender<0>::send(command* c, bool flag) {
  platform::com_ptr<ICommand> face;
  c->QueryInterface(ICommand::iid, face.put_void());
  if (face)
    channel_->Send(face.get(), flag ? TRUE : FALSE);
}

}  // namespace stat_service
