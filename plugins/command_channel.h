// command_channel: the channel the network-proxy stand-in makes (module
// hopwire). It carries commands (ICommand) to one host and port over one TCP
// connection: each command is encoded at its turn and written, frames back to
// back; each reply frame is a 12-byte header whose bytes 8-11 (big-endian)
// give the length of the rest, at most 1 MiB; replies are matched to the
// commands in the order they were written. Each command hears its outcome
// once, through its own event sink: 0 and the decoded reply, E_FAIL (as a
// number) when it cannot be encoded or its reply not decoded, or the
// connection's error when the connection fails or is lost (10054 when the
// peer closed it, 13 for a reply frame over the bound), which fails every
// outstanding command. The connection is made at the first command after
// Start and again after a loss, through the proxy the service keeps at that
// moment: a SOCKS5 proxy (type 1) negotiates the target, an HTTP proxy
// (type 2) opens a CONNECT tunnel to it (Basic credentials when it has a
// user; a refused tunnel fails the commands with 1928, the proxy failure);
// any other type connects directly.
//
// Thread-safety: the slots may be called from any thread. Everything the
// channel does runs on the frame thread, where outcomes are reported: Send
// posts there, Cancel and Stop run there (waiting for the frame thread when
// called elsewhere). Between Start and Stop the frame holds references to the
// channel; Stop before the last release.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "interfaces/framework.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/hopwire.h"
#include "platform/com/object.h"

namespace hopwire {

class command_channel : public platform::com_object_root<ICommandChannel,
                                                         IAsynIoOperationEvents,
                                                         IAsynMessageEvents> {
 public:
  // `proxy` gives the proxy record the service keeps (called on the frame
  // thread at each connection).
  command_channel(IAsynFrame* frame,
                  std::string host,
                  uint16_t port,
                  std::function<proxy_record()> proxy = {});
  ~command_channel() override;

  // ICommandChannel
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Send(ICommand* command, BOOL urgent) override;
  HRESULT Cancel(ICommand* command) override;

  // IAsynIoOperationEvents, IAsynMessageEvents (frame thread)
  HRESULT OnComplete(IAsynIoOperation* operation) override;
  HRESULT OnMessage(uint32_t message, uintptr_t first, uintptr_t) override;
  HRESULT OnMessageDiscarded(uint32_t message,
                             uintptr_t first,
                             uintptr_t) override;

 private:
  // tunnel: the HTTP proxy's CONNECT is out, its answer awaited.
  enum class link { down, connecting, tunnel, up };
  struct entry {
    platform::com_ptr<ICommand> command;  // null once cancelled
  };

  bool on_frame_thread();
  // Frame thread from here on.
  void pump();
  void connect();
  void write_next();
  void read_header();
  void on_header(uint32_t bytes);
  // The HTTP proxy's tunnel: the CONNECT request, then its answer.
  void open_tunnel();
  void read_tunnel_answer();
  void on_tunnel_answer(uint32_t bytes);
  void on_body(uint32_t bytes);
  void deliver(const uint8_t* frame, uint32_t length);
  // Closes the connection and fails every outstanding command.
  void fail_all(int32_t error);
  void close_link();
  void do_cancel(ICommand* command, HRESULT* result);
  void do_stop();
  void report(ICommand* command, int32_t error, ICommand* reply);
  platform::com_ptr<IAsynIoOperation> new_operation();

  platform::com_ptr<IAsynFrame> frame_;
  const std::string host_;
  const uint16_t port_;
  const std::function<proxy_record()> proxy_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};

  link link_ = link::down;
  platform::com_ptr<IAsynTcpSocket> socket_;
  platform::com_ptr<IAsynIoOperation> connect_op_;
  platform::com_ptr<IAsynIoOperation> tunnel_op_;
  proxy_record via_{};       // the proxy of the connection being made
  std::string tunnel_answer_;  // the HTTP proxy's answer so far
  platform::com_ptr<IAsynIoOperation> write_op_;
  platform::com_ptr<IAsynIoOperation> read_op_;
  bool writing_ = false;
  bool reading_ = false;
  bool in_body_ = false;
  uint32_t body_length_ = 0;
  std::deque<entry> unsent_;    // in the order sent
  std::deque<entry> awaiting_;  // written, in the order written
  std::deque<entry> failing_;   // being told of a lost connection
};

}  // namespace hopwire
