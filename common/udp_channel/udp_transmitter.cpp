/*
 * Runs a worker thread that carries datagrams both ways over one socket. Callers on other threads
 * put copies of their payloads in a queue under a lock and set an event; the worker wakes on that
 * event or a short time-out, sends what is queued, then reads what has arrived and hands it to the
 * receiver. Scrambling is done just before a send, and unscrambling in the receive buffer just
 * before delivery. The socket, both buffers and the scrambler objects are used by the worker
 * without a lock, so stopping has to end the worker before it releases them.
 */
#include "common/udp_channel/udp_transmitter.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <new>
#include <thread>

#include "common/udp_channel/udp_setting.h"
#include "common/utils/net_convert.h"

namespace frame_client {

namespace {

// The longest the worker sleeps with nothing to send, and so a bound on how long arrived datagrams
// wait to be looked at.
constexpr uint32_t kWakeEveryMs = 100;
constexpr uint32_t kReceiveWaitMs = 50;
constexpr uint32_t kPauseEverySends = 1000;

void pause_1ms() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

udp_transmitter::udp_transmitter(udp_transmitter_handler* receiver)
    : receiver_(receiver) {}

udp_transmitter::~udp_transmitter() {
  stop();
}

// Builds everything the worker uses before the thread exists: the receive buffer, the send event,
// then the opened socket. A failure at any step releases what was made and leaves started_ false,
// so start() can be tried again.
bool udp_transmitter::start(const udp_start_settings& settings) {
  if (started_)
    return false;
  receive_buffer_size_ = udp_receive_buffer_size();
  if (receive_buffer_size_ == 0)
    return false;
  receive_buffer_.reset(new (std::nothrow) uint8_t[receive_buffer_size_]);
  if (!receive_buffer_) {
    release_resources();
    return false;
  }
  try {
    send_event_ =
        std::make_unique<platform::event>(platform::event::manual_reset);
  } catch (const std::exception&) {
    release_resources();
    return false;
  }
  // If the event were still set, run() would return on its first wait.
  stop_event().reset();
  auto socket = std::make_unique<udp_socket>(&stop_event(), settings.local_port,
                                             settings.mode);
  socket->set_peer(settings.peer_address, settings.peer_port);
  socket->set_multicast_scope(settings.multicast_interface,
                              settings.multicast_ttl);
  if (socket->open() != 0) {
    release_resources();
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(socket_lock_);
    socket_ = std::move(socket);
  }
  // Datagrams queued before the start go out on the first pass.
  {
    // Before a start there is no send event, so queue() stored these datagrams without signalling.
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (!queue_.empty())
      send_event_->set();
  }
  bool running = true;
  try {
    thread::start();
  } catch (const std::exception&) {
    running = false;
  }
  if (!running || !handle()) {
    release_resources();
    return false;
  }
  started_ = true;
  return true;
}

void udp_transmitter::stop() {
  if (!started_)
    return;
  // The worker is gone before the socket closes: a descriptor closed under a
  // running send or receive could be reused by anything the process opens
  // next.
  stop_and_wait();
  release_resources();
  started_ = false;
}

// Serves both stop() and a failed start(), so each step copes with parts that were not made. The
// queue is left alone: datagrams not yet sent stay for the next start.
void udp_transmitter::release_resources() {
  {
    std::lock_guard<std::mutex> hold(socket_lock_);
    if (socket_)
      socket_->close();
    socket_.reset();
  }
  receive_buffer_.reset();
  receive_buffer_size_ = 0;
  send_event_.reset();
}

uint16_t udp_transmitter::local_port() const {
  std::lock_guard<std::mutex> hold(socket_lock_);
  return socket_ ? socket_->local_port() : 0;
}

int udp_transmitter::send_to(const std::string& address,
                             uint16_t port,
                             const void* payload,
                             uint32_t length,
                             uint32_t algorithm) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    return -1;
  return send_to_address(parsed.s_addr, port, payload, length, algorithm);
}

// The payload is copied into the queue entry, so the caller may reuse its memory as soon as this
// returns. The address is in network order, as inet_pton gives it.
int udp_transmitter::send_to_address(uint32_t address,
                                     uint16_t port,
                                     const void* payload,
                                     uint32_t length,
                                     uint32_t algorithm) {
  const auto* bytes = static_cast<const uint8_t*>(payload);
  return queue({address, port, std::vector<uint8_t>(bytes, bytes + length),
                algorithm, false});
}

int udp_transmitter::send_to_peer(const void* payload,
                                  uint32_t length,
                                  uint32_t algorithm) {
  const auto* bytes = static_cast<const uint8_t*>(payload);
  return queue(
      {0, 0, std::vector<uint8_t>(bytes, bytes + length), algorithm, true});
}

// Returns the payload length once the item is stored, which says nothing about it being sent. An
// algorithm outside 1-3 becomes 0, meaning plain, and the size limits are applied after that.
int udp_transmitter::queue(datagram item) {
  if (item.algorithm < 1 || item.algorithm > 3)
    item.algorithm = 0;
  const uint32_t length = static_cast<uint32_t>(item.payload.size());
  if (length > kMaxPayload ||
      (item.algorithm != 0 && length > kMaxScrambledPayload))
    return -1;
  std::lock_guard<std::mutex> hold(queue_lock_);
  queue_.push_back(std::move(item));
  if (send_event_)
    send_event_->set();
  return static_cast<int>(length);
}

void udp_transmitter::run() {
  // The position in this array is what wait_any answers: 0 ends the worker, 1 means something was
  // queued.
  platform::event* const events[] = {&stop_event(), send_event_.get()};
  for (;;) {
    const int woken = platform::wait_any(events, kWakeEveryMs);
    if (woken == 0)
      return;
    // A time-out runs both passes too; that is how datagrams are received while nothing is being
    // sent.
    if (woken != 1 && woken != platform::wait_timeout)
      continue;
    if (!send_pass())
      pause_1ms();
    if (!receive_pass())
      pause_1ms();
  }
}

bool udp_transmitter::send_pass() {
  // Held for the whole pass, so the reference to the head item stays valid; queue() callers wait
  // until the pass ends.
  std::lock_guard<std::mutex> hold(queue_lock_);
  // Cleared before sending. Items left over at the end, such as those beyond the limit, need no
  // new signal because the worker's timed wait brings the next pass.
  send_event_->reset();
  const uint32_t limit = udp_socket_portal_send_packet_num_each_time();
  uint32_t taken = 0;
  while (!queue_.empty() && taken < limit) {
    datagram& item = queue_.front();
    const std::string address =
        item.to_peer ? std::string() : ipv4_to_string(item.address);
    const uint8_t* data = item.payload.data();
    uint32_t length = static_cast<uint32_t>(item.payload.size());
    int sent;
    if (item.to_peer && !socket_->has_peer()) {
      // A socket without a peer can never send it: dropped, so that it does
      // not hold up the datagrams behind it.
      sent = 0;
    } else if (item.algorithm != 0) {
      // Always fits: longer payloads are refused when queued.
      encrypt_packet(item.algorithm, data, length, scramble_buffer_,
                     kScrambleBufferSize, &length);
      data = scramble_buffer_;
      sent = item.to_peer ? socket_->send_to_peer(data, length)
                          : socket_->send_to(data, length, address, item.port);
      if (sent < 0)
        sent = 0;  // a failed scrambled datagram is dropped
    } else {
      sent = item.to_peer ? socket_->send_to_peer(data, length)
                          : socket_->send_to(data, length, address, item.port);
      if (sent < 0)
        return false;  // stays at the head, retried on the next pass
    }
    queue_.pop_front();
    ++taken;
    // The item is already off the queue; a result of 0, from a dropped or an empty datagram, just
    // ends this pass early.
    if (sent == 0)
      break;
    // A pass of 5000 datagrams pauses after 1000, 2000 and so on, five times in all.
    if (taken % kPauseEverySends == 0)
      pause_1ms();
  }
  return taken > 0;
}

// Returns true only when the limit was used up, a sign that more may be waiting, so run() goes on
// without its pause. Each read waits up to 50 ms; a time-out, a failure or an empty datagram ends
// the pass.
bool udp_transmitter::receive_pass() {
  const uint32_t limit = udp_socket_portal_recv_packet_num_each_time();
  for (uint32_t i = 0; i < limit; ++i) {
    std::string sender_address;
    uint16_t sender_port = 0;
    const int received =
        socket_->receive_from(receive_buffer_.get(), receive_buffer_size_,
                              &sender_address, &sender_port, kReceiveWaitMs);
    if (received <= 0)
      return false;
    deliver(receive_buffer_.get(), static_cast<uint32_t>(received),
            sender_address, sender_port);
  }
  return true;
}

void udp_transmitter::deliver(uint8_t* data,
                              uint32_t length,
                              const std::string& sender_address,
                              uint16_t sender_port) {
  // The shortest scramble header is 9 bytes, so anything shorter is delivered as it came. So is a
  // longer packet whose header check fails.
  if (length > 8) {
    std::array<encryption_algorithm*, 3> algorithms = {
        &algorithm_1_, &algorithm_2_, &algorithm_3_};
    const uint32_t number = packet_algorithm(data, length);
    uint32_t header_length = 0;
    if (number >= 1 && number <= 3 &&
        algorithms[number - 1]->make_or_check_header(data, length, nullptr,
                                                     &header_length)) {
      // Unscrambled where it lies; the header stays in front, unused.
      data += header_length;
      length -= header_length;
      algorithms[number - 1]->decrypt(data, length);
    }
  }
  // The second byte is passed on separately, so two bytes must remain: a 10-byte packet with a
  // 9-byte header leaves one and is dropped.
  if (length < 2 || !receiver_)
    return;
  try {
    // The data lies in the receive buffer, which the next read overwrites, and the port pointer
    // refers to a local copy; both hold only during this call.
    receiver_->on_recv(data[1], reinterpret_cast<const char*>(data), length,
                       sender_address, &sender_port);
  } catch (...) {
    // A receiver's failure must not end the channel.
  }
}

}  // namespace frame_client
