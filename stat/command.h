// The command framework of the binary statistics reports: command objects as
// a channel sees them (ICommand), the handler told of their outcomes
// (ICommandEvents), the handler that owns a target and its outstanding
// commands (cmd_tcp_handler), and the sender that hands commands to a channel
// of the network proxy service (interfaces/hopwire.h).
//
//   class my_handler : public cmd_tcp_handler {
//     void on_error(int32_t e, command* req, command* reply) override;
//     void on_response(command* req, command* reply) override;
//   };
//   handler.send(new my_command());  // the handler releases it after its
//                                    // outcome
//
// A command is outstanding from send() until the channel reports its outcome
// (exactly once: error 0 with the decoded reply to on_response, anything else
// to on_error), after which the handler releases the reference its creator
// gave it. Without a network proxy service there is no channel: send()
// reports the command failed with command_error_no_channel at once, on the
// sending thread. Destroying the handler cancels every outstanding command on
// the channel (no outcome follows), releases them, then stops the channel.
//
// Thread-safety: send() may be called from any thread; outcomes come on the
// thread the channel reports on (the frame thread). The outstanding list has
// its own lock, and commands and handlers count references interlocked, since
// the channel holds and drops them on the frame thread. The handler is
// destroyed on the frame thread (the plugin's Uninit) or once no outcome can
// come any more.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "interfaces/hopwire.h"

namespace stat_service {

class command_handler;

// The code a command fails with when the host has no network proxy service.
constexpr int32_t command_error_no_channel = 10050;

class command : public ICommand, public CUnknownMultiThread {
 public:
  command();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // ICommand. Codec failures (io_exception) answer E_FAIL.
  HRESULT GetSize(int32_t* size) override;
  HRESULT Encode(uint8_t* buffer, int32_t* length) override;
  HRESULT Decode(const uint8_t* bytes, int32_t length) override;
  HRESULT Dump(IStringSetter* setter) override;
  HRESULT GetResponse(ICommand** reply) override;
  HRESULT GetEvents(ICommandEvents** events) override;

  // A new reply object (one reference), or null; the base has none.
  virtual command* CreateResponse();
  // The encoded length.
  virtual uint32_t Size() = 0;
  // The room Encode may need (ICommand::GetSize); Size() unless a command
  // grows on its way out.
  virtual uint32_t EncodeRoom() { return Size(); }
  // Writes the command into `buffer` (capacity in *length; the bytes written
  // on return); throws io_exception.
  virtual void Encode(uint8_t* buffer, uint32_t* length) = 0;
  // Throws io_exception.
  virtual void Decode(const uint8_t* bytes, uint32_t length) = 0;
  virtual std::string Dump() = 0;

  // The command object behind an ICommand of this module, else null.
  static command* from(ICommand* c);

  void set_handler(command_handler* h) { handler_ = h; }
  command_handler* handler() const { return handler_; }
  ICommand* reply() const { return reply_.get(); }

  uint16_t command_id = 0;
  std::string command_name;

 protected:
  ~command() override;

 private:
  platform::com_ptr<ICommand> reply_;
  command_handler* handler_ = nullptr;  // no reference
};

class command_sender;

class command_handler : public ICommandEvents, public CUnknownMultiThread {
 public:
  command_handler();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // Converts both pointers to commands (null when not a command of this
  // module) and calls handle(); S_OK.
  HRESULT OnCommand(int32_t error, ICommand* request, ICommand* reply) override;
  virtual void handle(int32_t error, command* request, command* reply) = 0;
};

// A handler with a target and the commands it sent there.
class cmd_tcp_handler : public command_handler {
 public:
  cmd_tcp_handler(const std::string& host, uint16_t port);
  ~cmd_tcp_handler() override;

  // Hands one command to the channel; the handler releases the caller's
  // reference once the outcome has been handled.
  void send(command* c);
  void handle(int32_t error, command* request, command* reply) override;

  virtual void on_error(int32_t error, command* request, command* reply) = 0;
  virtual void on_response(command* request, command* reply) = 0;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  size_t outstanding_count();

 private:
  // The outcome hooks, then the creator's reference goes.
  void finish(int32_t error, command* request, command* reply);

  const std::string host_;
  const uint16_t port_;
  std::mutex lock_;
  std::unique_ptr<command_sender> sender_;  // guarded by lock_
  std::vector<command*> outstanding_;       // guarded by lock_
};

// Hands commands to a channel made on the network proxy service.
class command_sender {
 public:
  virtual ~command_sender();
  // Hands `c` to the channel.
  virtual void send(command* c, bool flag) = 0;
  ICommandChannel* channel() const { return channel_.get(); }

 protected:
  command_sender(const std::string& host, uint16_t port)
      : host_(host), port_(port) {}

  std::string host_;
  uint16_t port_;
  platform::com_ptr<ICommandChannel> channel_;
  bool started_ = false;
};

template <int Kind>
class template_command_sender;

// The one kind of sender: asks the module's network proxy service for a
// channel to host and port and starts it; without the service it has none.
template <>
class template_command_sender<0> : public command_sender {
 public:
  template_command_sender(const std::string& host, uint16_t port);
  void send(command* c, bool flag) override;
};

}  // namespace stat_service
