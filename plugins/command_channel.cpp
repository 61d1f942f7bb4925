/*
 * Sends commands over one TCP connection, direct or through a SOCKS5 or HTTP proxy, and reports
 * each outcome to the command's events. Send, Cancel and Stop are carried to the frame thread, by
 * message where needed, because the queues and the link state have no lock. A command moves from
 * unsent_ to awaiting_ as its write starts, and replies are paired with awaiting_ purely by order.
 * OnComplete records each finished operation and pump starts the next. Start must precede Send,
 * and a channel stopped after starting cannot be started again.
 */
#include "plugins/command_channel.h"

#include <cstring>
#include <utility>
#include <vector>

#include "interfaces/framework_tls.h"

namespace hopwire {

namespace {

constexpr uint32_t kSendMessage = 1;
constexpr uint32_t kCancelMessage = 2;
constexpr uint32_t kStopMessage = 3;

// A reply begins with 12 bytes, the last four of which give the length of the rest.
constexpr uint32_t kHeader = 12;
// Bounds the length a header may claim, before a buffer of that size is allocated.
constexpr uint32_t kMaxReply = 1024 * 1024;
constexpr int32_t kPeerClosed = 10054;  // connection reset by the peer
constexpr int32_t kBadReply = 13;       // the data is invalid
constexpr int32_t kProxyFailure = 1928;  // the proxy refused
constexpr uint32_t kTunnelAnswerMax = 4096;

// Takes at most 256 characters, whatever length the record states; no terminator is needed.
std::string record_text(const char* text, uint32_t length) {
  return std::string(text, length < 256 ? length : 256);
}

// Only the low count bits of bits still matter; older ones are masked off or shifted out. The
// single byte 4D gives T from its first six bits, then Q from the remaining 01 padded to 010000,
// and two signs of padding: TQ==.
std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 63]);
    }
  }
  if (count > 0)
    out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
  while (out.size() % 4)
    out.push_back('=');
  return out;
}
const int32_t kCodecFailed = static_cast<int32_t>(E_FAIL);

// Lives on the stack of Cancel and is passed by address, so the handler must be done with it
// before SendMessage returns.
struct cancel_request {
  ICommand* command;
  HRESULT result;
};

}  // namespace

command_channel::command_channel(IAsynFrame* frame,
                                 std::string host,
                                 uint16_t port,
                                 std::function<proxy_record()> proxy)
    : frame_(frame),
      host_(std::move(host)),
      port_(port),
      proxy_(std::move(proxy)) {}

command_channel::~command_channel() = default;

bool command_channel::on_frame_thread() {
  return frame_->IsInAsynFrameThread() == S_OK;
}

HRESULT command_channel::Start() {
  if (stopped_.load())
    return E_UNEXPECTED;
  if (started_.exchange(true))
    return S_OK;
  HRESULT hr = frame_->AdviseMessage(this);
  // Clearing the flag lets a later Start try to register again.
  if (FAILED(hr))
    started_.store(false);
  return hr;
}

HRESULT command_channel::Stop() {
  // The exchange lets the teardown run once. The flag is up before do_stop, so a send message or
  // completion handled from here on does no work.
  if (!started_.load() || stopped_.exchange(true))
    return S_OK;
  if (on_frame_thread())
    do_stop();
  else
    frame_->SendMessage(this, kStopMessage, 0, 0);
  // Commands still queued for the frame thread are released unreported.
  frame_->UnadviseMessage(this);
  return S_OK;
}

HRESULT command_channel::Send(ICommand* command, BOOL) {
  if (!command)
    return E_POINTER;
  if (!started_.load() || stopped_.load())
    return E_UNEXPECTED;
  command->AddRef();  // the message's, taken over on the frame thread
  HRESULT hr = frame_->PostMessage(this, kSendMessage,
                                   reinterpret_cast<uintptr_t>(command), 0);
  // No message exists to own the reference, so it is given back here.
  if (FAILED(hr))
    command->Release();
  return hr;
}

HRESULT command_channel::Cancel(ICommand* command) {
  if (!command || !started_.load() || stopped_.load())
    return E_UNEXPECTED;
  // E_UNEXPECTED stands unless do_cancel finds the command; one already reported, for example, is
  // in no list.
  cancel_request request{command, E_UNEXPECTED};
  if (on_frame_thread()) {
    do_cancel(command, &request.result);
    return request.result;
  }
  HRESULT hr = frame_->SendMessage(this, kCancelMessage,
                                   reinterpret_cast<uintptr_t>(&request), 0);
  return FAILED(hr) ? hr : request.result;
}

HRESULT command_channel::OnMessage(uint32_t message,
                                   uintptr_t first,
                                   uintptr_t) {
  switch (message) {
    case kSendMessage: {
      entry e;
      // Adopts the reference Send took without adding another, so it ends with the entry.
      e.command.attach(reinterpret_cast<ICommand*>(first));
      if (stopped_.load())
        break;  // released with e
      unsent_.push_back(std::move(e));
      pump();
      break;
    }
    case kCancelMessage: {
      auto* request = reinterpret_cast<cancel_request*>(first);
      do_cancel(request->command, &request->result);
      break;
    }
    case kStopMessage:
      do_stop();
      break;
  }
  return S_OK;
}

// Gives back the reference carried by a posted command that is dropped undelivered. The other
// messages own nothing.
HRESULT command_channel::OnMessageDiscarded(uint32_t message,
                                            uintptr_t first,
                                            uintptr_t) {
  if (message == kSendMessage)
    reinterpret_cast<ICommand*>(first)->Release();
  return S_OK;
}

// Empties the entry but leaves it in its list; write_next, deliver and fail_all each pass over
// entries without a command. Searching failing_ lets an event handler cancel a command whose
// failure has not been reported yet. *result is left alone when nothing matches.
void command_channel::do_cancel(ICommand* command, HRESULT* result) {
  for (std::deque<entry>* list : {&unsent_, &awaiting_, &failing_}) {
    for (entry& e : *list) {
      if (e.command.get() == command) {
        // A written command keeps its place: its reply still comes in turn.
        e.command.reset();
        *result = S_OK;
        return;
      }
    }
  }
}

void command_channel::do_stop() {
  unsent_.clear();
  awaiting_.clear();
  // A handler called from fail_all may be what stopped the channel; that loop then pops these
  // emptied entries without reporting them.
  for (entry& e : failing_)
    e.command.reset();
  close_link();
}

// A failure shows as a null pointer, which each caller has to test for.
platform::com_ptr<IAsynIoOperation> command_channel::new_operation() {
  platform::com_ptr<IAsynIoOperation> op;
  frame_->CreateAsynIoOperation(this, op.put());
  // The frame takes an operation for I/O once its user data is set.
  if (op)
    op->SetUserData(reinterpret_cast<uintptr_t>(this));
  return op;
}

// Starts whatever the link allows: a connection when commands wait on a closed link, otherwise one
// write and one read at a time. The two overlap, so later commands can be written before earlier
// replies arrive.
void command_channel::pump() {
  if (stopped_.load())
    return;
  if (link_ == link::down) {
    if (!unsent_.empty())
      connect();
    return;
  }
  if (link_ != link::up)
    return;
  if (!writing_)
    write_next();
  // The link is tested again because write_next may have lost it. When it succeeds, it adds to
  // awaiting_, which gives a reason to read.
  if (link_ == link::up && !reading_ && !awaiting_.empty())
    read_header();
}

void command_channel::connect() {
  // The proxy is asked for anew for each connection and then kept in via_, as the later steps of
  // connecting read it again.
  std::memset(&via_, 0, sizeof(via_));
  if (proxy_)
    via_ = proxy_();
  // Type 1 is SOCKS5 and type 2 is HTTP. Any other type, or a record without host or port, means a
  // direct connection.
  const bool usable = via_.host_length > 0 && via_.port != 0;
  const bool socks = usable && via_.type == 1;
  const bool http = usable && via_.type == 2;
  IAsynTcpSocket* socket = nullptr;
  frame_->CreateTcpSocket(&socket);
  platform::com_ptr<IAsynTcpSocket> tcp;
  tcp.attach(socket);
  connect_op_ = new_operation();
  if (!tcp || !connect_op_) {
    fail_all(kPeerClosed);
    return;
  }
  // From here pump leaves new commands queued until the link is up or has failed.
  link_ = link::connecting;
  HRESULT hr = E_FAIL;
  if (socks) {
    // The SOCKS5 socket over the TCP one; its Connect negotiates the
    // target with the proxy.
    const std::string user = record_text(via_.user, via_.user_length);
    const std::string password =
        record_text(via_.password, via_.password_length);
    IAsynProxyTcpSocket* proxied = nullptr;
    if (SUCCEEDED(frame_->CreateSock5TcpSocket(
            tcp.get(), 1, via_.host_length < 256 ? via_.host_length : 256,
            via_.host, static_cast<uint16_t>(via_.port & 0xFFFF),
            static_cast<uint32_t>(user.size()), user.data(),
            static_cast<uint32_t>(password.size()), password.data(),
            &proxied)) &&
        proxied) {
      socket_.attach(proxied);
      hr = static_cast<IAsynProxyTcpSocketFull*>(proxied)->Connect(
          connect_op_.get(), static_cast<uint32_t>(host_.size()),
          host_.data(), port_, 0);
    }
  } else {
    // Every socket the frame makes answers the stream table of
    // IAsynTcpSocketFull (its interface pointer, not another face's).
    socket_ = tcp;
    // With an HTTP proxy the socket goes to the proxy itself; open_tunnel names the target
    // afterwards.
    const std::string to =
        http ? record_text(via_.host, via_.host_length) : host_;
    const uint16_t port =
        http ? static_cast<uint16_t>(via_.port & 0xFFFF) : port_;
    hr = static_cast<IAsynTcpSocketFull*>(tcp.get())->Connect(
        connect_op_.get(), static_cast<uint32_t>(to.size()), to.data(), port,
        0);
  }
  // Also covers a SOCKS5 socket that could not be made, since hr starts as E_FAIL.
  if (FAILED(hr))
    fail_all(kPeerClosed);
}

// Asks the HTTP proxy for a path to the target. tunnel_op_ serves both the request and its answer,
// and writing_ tells OnComplete which of the two has finished.
void command_channel::open_tunnel() {
  std::string request = "CONNECT " + host_ + ":" + std::to_string(port_) +
                        " HTTP/1.1\r\nHost: " + host_ + ":" +
                        std::to_string(port_) + "\r\n";
  const std::string user = record_text(via_.user, via_.user_length);
  if (!user.empty())
    request += "Proxy-Authorization: Basic " +
               base64(user + ":" +
                      record_text(via_.password, via_.password_length)) +
               "\r\n";
  request += "\r\n";
  tunnel_op_ = new_operation();
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  if (!tunnel_op_ ||
      FAILED(tunnel_op_->AllocBuffer(static_cast<uint32_t>(request.size()))) ||
      FAILED(tunnel_op_->GetBuffer(&buffer, &capacity))) {
    fail_all(kPeerClosed);
    return;
  }
  std::memcpy(buffer, request.data(), request.size());
  tunnel_op_->SetIoRange(0, static_cast<uint32_t>(request.size()));
  link_ = link::tunnel;
  tunnel_answer_.clear();
  writing_ = true;
  if (FAILED(socket_->WriteAll(tunnel_op_.get())))
    fail_all(kPeerClosed);
}

// Uses Read, not ReadAll, because the length of the answer is unknown. Each part of up to 512
// bytes is gathered until the blank line appears.
void command_channel::read_tunnel_answer() {
  if (FAILED(tunnel_op_->AllocBuffer(512))) {
    fail_all(kPeerClosed);
    return;
  }
  tunnel_op_->SetIoRange(0, 512);
  reading_ = true;
  if (FAILED(socket_->Read(tunnel_op_.get())))
    fail_all(kPeerClosed);
}

void command_channel::on_tunnel_answer(uint32_t bytes) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  tunnel_op_->GetBuffer(&buffer, &size);
  if (bytes == 0) {
    fail_all(kPeerClosed);
    return;
  }
  tunnel_answer_.append(reinterpret_cast<const char*>(buffer), bytes);
  const size_t end = tunnel_answer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    // Ends the wait for a proxy that never sends the blank line. The test follows the append, so
    // the text can reach 4096 + 512 = 4608 bytes.
    if (tunnel_answer_.size() > kTunnelAnswerMax)
      fail_all(kProxyFailure);
    else
      read_tunnel_answer();
    return;
  }
  // "HTTP/1.x 2yy ...": the tunnel is open; the target speaks only once
  // it has a command, so nothing may follow the answer.
  const bool opened = tunnel_answer_.rfind("HTTP/1.", 0) == 0 &&
                      tunnel_answer_.size() > 12 &&
                      tunnel_answer_[9] == '2' &&
                      end + 4 == tunnel_answer_.size();
  tunnel_op_.reset();
  tunnel_answer_.clear();
  if (!opened) {
    fail_all(kProxyFailure);
    return;
  }
  link_ = link::up;
}

// Starts one write, for the first command that can be encoded. Those that cannot are reported and
// passed over with the connection kept, since none of their bytes were sent.
void command_channel::write_next() {
  while (!unsent_.empty()) {
    // Taken off the queue before report can run a handler, which may cancel commands or stop the
    // channel.
    entry e = std::move(unsent_.front());
    unsent_.pop_front();
    if (!e.command)
      continue;  // cancelled before it left
    int32_t size = 0;
    if (FAILED(e.command->GetSize(&size)) || size <= 0) {
      report(e.command.get(), kCodecFailed, nullptr);
      continue;
    }
    if (!write_op_)
      write_op_ = new_operation();
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    if (!write_op_ ||
        FAILED(write_op_->AllocBuffer(static_cast<uint32_t>(size))) ||
        FAILED(write_op_->GetBuffer(&buffer, &capacity))) {
      report(e.command.get(), kCodecFailed, nullptr);
      continue;
    }
    // Goes in as the room in the buffer and comes back as the bytes produced, which may be fewer.
    int32_t length = size;
    if (FAILED(e.command->Encode(buffer, &length)) || length <= 0 ||
        length > size) {
      report(e.command.get(), kCodecFailed, nullptr);
      continue;
    }
    write_op_->SetIoRange(0, static_cast<uint32_t>(length));
    // Listed before the write starts, so that fail_all finds the command if WriteAll fails.
    awaiting_.push_back(std::move(e));
    writing_ = true;
    if (FAILED(socket_->WriteAll(write_op_.get())))
      fail_all(kPeerClosed);
    return;
  }
}

void command_channel::read_header() {
  if (!read_op_)
    read_op_ = new_operation();
  if (!read_op_ || FAILED(read_op_->AllocBuffer(kHeader))) {
    fail_all(kPeerClosed);
    return;
  }
  read_op_->SetIoRange(0, kHeader);
  reading_ = true;
  in_body_ = false;
  if (FAILED(socket_->ReadAll(read_op_.get())))
    fail_all(kPeerClosed);
}

// Recognises an operation by comparing it with the current members. close_link resets those, so a
// late completion from an earlier connection matches none.
HRESULT command_channel::OnComplete(IAsynIoOperation* op) {
  int32_t error = 0;
  uint32_t bytes = 0;
  op->GetResult(&error, &bytes);
  if (stopped_.load())
    return S_OK;
  if (op == connect_op_.get()) {
    connect_op_.reset();
    if (error != 0) {
      fail_all(error);
      return S_OK;
    }
    // Must agree with the choice made in connect, as it decides whether a proxy still waits for
    // the CONNECT request.
    if (via_.type == 2 && via_.host_length > 0 && via_.port != 0) {
      open_tunnel();
      return S_OK;
    }
    link_ = link::up;
  } else if (op == tunnel_op_.get()) {
    if (error != 0) {
      fail_all(error);
      return S_OK;
    }
    if (writing_) {
      writing_ = false;
      read_tunnel_answer();
      return S_OK;
    }
    reading_ = false;
    on_tunnel_answer(bytes);
    if (link_ != link::up)
      return S_OK;
  } else if (op == write_op_.get()) {
    writing_ = false;
    if (error != 0) {
      fail_all(error);
      return S_OK;
    }
  } else if (op == read_op_.get()) {
    reading_ = false;
    if (error != 0) {
      fail_all(error);
      return S_OK;
    }
    if (in_body_)
      on_body(bytes);
    else
      on_header(bytes);
    // The reply may have been refused, or the handler that received it may have stopped the
    // channel.
    if (link_ != link::up)
      return S_OK;
  } else {
    return S_OK;  // an operation of a connection given up
  }
  pump();
  return S_OK;
}

void command_channel::on_header(uint32_t bytes) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  read_op_->GetBuffer(&buffer, &size);
  if (bytes < kHeader) {
    fail_all(kPeerClosed);
    return;
  }
  // Big-endian: 00 00 01 02 means 258 bytes follow the header.
  const uint32_t rest = static_cast<uint32_t>(buffer[8]) << 24 |
                        static_cast<uint32_t>(buffer[9]) << 16 |
                        static_cast<uint32_t>(buffer[10]) << 8 | buffer[11];
  if (rest > kMaxReply) {
    fail_all(kBadReply);
    return;
  }
  if (rest == 0) {
    deliver(buffer, kHeader);
    return;
  }
  // The header is set aside while the buffer is enlarged, then put back so that Decode sees one
  // continuous reply. With 258 bytes to come, the buffer holds 270 and the read starts at offset
  // 12.
  uint8_t header[kHeader];
  std::memcpy(header, buffer, kHeader);
  if (FAILED(read_op_->AllocBuffer(kHeader + rest)) ||
      FAILED(read_op_->GetBuffer(&buffer, &size))) {
    fail_all(kPeerClosed);
    return;
  }
  std::memcpy(buffer, header, kHeader);
  read_op_->SetIoRange(kHeader, rest);
  body_length_ = rest;
  reading_ = true;
  in_body_ = true;
  if (FAILED(socket_->ReadAll(read_op_.get())))
    fail_all(kPeerClosed);
}

void command_channel::on_body(uint32_t bytes) {
  if (bytes < body_length_) {
    fail_all(kPeerClosed);
    return;
  }
  in_body_ = false;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  read_op_->GetBuffer(&buffer, &size);
  deliver(buffer, kHeader + body_length_);
}

// Gives the reply to the oldest written command. Nothing in the reply is compared with the
// command, so an entry lost from awaiting_ would shift all later replies.
void command_channel::deliver(const uint8_t* frame, uint32_t length) {
  if (awaiting_.empty())
    return;
  entry e = std::move(awaiting_.front());
  awaiting_.pop_front();
  if (!e.command)
    return;  // cancelled: its reply is read and dropped
  platform::com_ptr<ICommand> reply;
  if (FAILED(e.command->GetResponse(reply.put())) || !reply) {
    report(e.command.get(), kCodecFailed, nullptr);
    return;
  }
  // Decoded before the report, because frame points into the buffer of read_op_, which a handler
  // that stops the channel releases.
  const HRESULT hr = reply->Decode(frame, static_cast<int32_t>(length));
  // A reply that cannot be decoded fails this command alone; the header's length already marked
  // where the next reply begins.
  report(e.command.get(), SUCCEEDED(hr) ? 0 : kCodecFailed, reply.get());
}

// Calls the handler directly, so the caller must hold the command, have it off the lists, and
// expect the link to be changed on return. A command without events ends silently.
void command_channel::report(ICommand* command,
                             int32_t error,
                             ICommand* reply) {
  platform::com_ptr<ICommandEvents> events;
  if (SUCCEEDED(command->GetEvents(events.put())) && events)
    events->OnCommand(error, command, reply);
}

// Returns the link to its starting state so that pump can connect again. The command queues are
// left to the caller, and closing a link already down is harmless.
void command_channel::close_link() {
  // Cancelled operations are not called back.
  for (platform::com_ptr<IAsynIoOperation>* op :
       {&connect_op_, &tunnel_op_, &write_op_, &read_op_}) {
    if (*op) {
      (*op)->Cancel();
      op->reset();
    }
  }
  if (socket_) {
    socket_->Close();
    socket_.reset();
  }
  link_ = link::down;
  writing_ = reading_ = in_body_ = false;
  body_length_ = 0;
  tunnel_answer_.clear();
}

// Drops the connection and fails every waiting command, written ones first, which keeps the order
// of sending. They are moved to failing_ beforehand, so commands a handler sends meanwhile are not
// caught up in this failure; they lead to a new connection.
void command_channel::fail_all(int32_t error) {
  close_link();
  // Zero reports success to the handler, so a failure must not carry it.
  if (error == 0)
    error = kPeerClosed;
  for (std::deque<entry>* list : {&awaiting_, &unsent_}) {
    for (entry& e : *list)
      failing_.push_back(std::move(e));
    list->clear();
  }
  // Each is told in turn; one cancelled meanwhile is passed over.
  while (!failing_.empty()) {
    // Removed before its report, so a handler that cancels this same command finds nothing to
    // cancel.
    entry e = std::move(failing_.front());
    failing_.pop_front();
    if (e.command)
      report(e.command.get(), error, nullptr);
  }
}

}  // namespace hopwire
