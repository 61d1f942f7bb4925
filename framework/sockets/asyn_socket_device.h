// The internal socket devices below the framework's socket objects:
// asyn_socket_device_imp (TCP connections and listening sockets),
// asyn_udp_device (datagrams) and asyn_icmp_device (ICMP messages).
//
// Every socket is non-blocking. A read or write is tried at once when it
// starts; when the socket is not ready the operation waits in the device's
// queue for that direction and is served when the frame thread's epoll set
// reports the socket ready (edge-triggered, so a socket nobody reads does not
// wake the loop). In the fallback mode, which has no epoll set, the
// wait-objects threads poll the sockets that have operations waiting. Either
// way the operation completes through the I/O manager's queue, never inside the
// start call, so each started operation completes exactly once, on the frame
// thread, with its (error, bytes). Error numbers are Winsock numbers
// (platform::winsock_error_from_errno).
//
// A stream write completes when all its bytes are sent (as an overlapped
// send does); a read completes with what one recv returned. Closing a device
// or cancelling its I/O (a read time-out) completes every waiting operation
// with ERROR_OPERATION_ABORTED (995).
//
// Thread-safety: frame thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <string>

#include "framework/core/asyn_io_device.h"
#include "framework/core/asyn_io_manager.h"

namespace framework {

class asyn_io_operation;

// Socket I/O shared by the devices: the waiting queues and the readiness
// callback. Subclasses say how one transfer is tried.
class socket_io_device : public asyn_io_device, public epoll_target {
 public:
  explicit socket_io_device(singleton_instance* s, int handle = -1);
  ~socket_io_device() override;

  void read(asyn_io_operation* operation,
            uint32_t length,
            uint32_t offset) override;
  void write(asyn_io_operation* operation,
             uint32_t length,
             uint32_t offset) override;
  void cancel_io() override;
  void on_ready(uint32_t events) override;

  // Operations waiting in either direction.
  size_t waiting() const { return reads_.size() + writes_.size(); }

 protected:
  struct transfer {
    asyn_io_operation* op;
    uint32_t length;
    uint32_t offset;
    uint32_t done;
  };
  // One attempt. Returns false when the socket is not ready (the transfer
  // stays queued); otherwise the outcome is stored in the record.
  virtual bool try_read(transfer& t) = 0;
  virtual bool try_write(transfer& t) = 0;
  // Receive kind for the record (2), and the texts of start failures.
  virtual void prepare(asyn_io_operation* op, bool write);
  // Called after a read started (queued or done): the TCP device arms its
  // read time-out here.
  virtual void after_read_start(asyn_io_operation*) {}

  // Stops watching, completes every waiting operation with `error`, closes
  // the descriptor.
  void close_descriptor(bool shutdown_first);
  // Completes every waiting operation with `error`.
  void abort_all(int32_t error);
  void post(asyn_io_operation* op);
  // Joins the epoll set (once per descriptor); in the fallback mode the
  // waits follow the queues instead (update_waits). False without a socket.
  bool ensure_watched();
  // Fallback mode: polls the socket (through the wait-objects threads) for
  // what its waiting operations need, and for nothing when none waits.
  void update_waits();

 private:
  void start(asyn_io_operation* op,
             uint32_t length,
             uint32_t offset,
             bool write);
  void serve(std::deque<transfer>& queue, bool write);

  std::deque<transfer> reads_;
  std::deque<transfer> writes_;
  bool watched_ = false;
  short fallback_events_ = 0;  // fallback mode: what is polled for
  int fallback_fd_ = -1;
};

// The frame's stop: ends the fallback mode's socket waits of the frame.
void release_fallback_waits(singleton_instance* s);

// A TCP connection or listening socket.
class asyn_socket_device_imp : public socket_io_device {
 public:
  // Reads "socket"/"set_recv_buffer" and "socket"/"recv_buffer_size".
  explicit asyn_socket_device_imp(singleton_instance* s);
  // Over an accepted socket, with the addresses the accept gave.
  asyn_socket_device_imp(singleton_instance* s,
                         int accepted,
                         const sockaddr_in& local,
                         const sockaddr_in& peer);
  ~asyn_socket_device_imp() override;

  void close() override;

  // Makes the socket unless there is one, with the receive buffer size when
  // `apply` and the apply flag are set; throws socket_exception
  // "create socket object error".
  void make_socket(bool apply = true);
  // Hands the connect to the connection manager (which completes it).
  void connect(asyn_io_operation* operation,
               const std::string& host,
               uint16_t port,
               int32_t priority_bonus);
  // The accept of a listening socket: a connection waiting now completes the
  // operation at once (through the queue); otherwise it waits for one. In
  // fallback mode the accept manager serves it.
  void accept(asyn_io_operation* operation);

  // Cached address, else getsockname/getpeername. Throws std::logic_error
  // "_socket_handle is invalid." without a socket.
  bool local_address(sockaddr_in* out);
  bool peer_address(sockaddr_in* out);

  void set_read_timeout(int32_t ms) { read_timeout_ = ms; }
  int32_t read_timeout() const { return read_timeout_; }
  void set_receive_buffer_size(uint32_t bytes);
  uint32_t receive_buffer_size() const { return receive_buffer_size_; }
  // Applies SO_RCVBUF to `fd` when the apply flag is set; success clears the
  // flag, so only the first socket made by this device gets it.
  void apply_receive_buffer(int fd);

  // The listening socket: bind, learn a chosen port, listen. Throws
  // socket_exception with the step's text.
  void listen_on(uint32_t address, uint16_t port);
  uint16_t bound_port() const { return bound_port_; }

  void on_ready(uint32_t events) override;

 protected:
  bool try_read(transfer& t) override;
  bool try_write(transfer& t) override;
  void after_read_start(asyn_io_operation* op) override;

 private:
  void read_settings();
  // One accept attempt for the first waiting accept: false when none waits.
  bool try_accept(asyn_io_operation* op);
  void serve_accepts();

  int32_t read_timeout_ = 90000;
  uint32_t receive_buffer_size_ = 8192;
  bool apply_flag_ = false;
  bool has_local_ = false;
  bool has_peer_ = false;
  sockaddr_in local_{};
  sockaddr_in peer_{};
  uint16_t bound_port_ = 0;
  std::deque<asyn_io_operation*> accepts_;
};

// A UDP socket.
class asyn_udp_device : public socket_io_device {
 public:
  explicit asyn_udp_device(singleton_instance* s) : socket_io_device(s) {}
  ~asyn_udp_device() override;
  void close() override;
  // Makes the socket (SO_BROADCAST on) unless there is one, sets the options
  // again and binds. Throws socket_exception; returns false when the second
  // SO_BROADCAST fails.
  bool bind(uint32_t address, uint16_t port);
  bool local_address(uint32_t* address, uint16_t* port);

 protected:
  bool try_read(transfer& t) override;
  bool try_write(transfer& t) override;

 private:
  uint16_t port_ = 0;
};

// An ICMP socket: an unprivileged ICMP datagram socket where the system
// allows one (messages arrive without the IP header, and the system sets the
// echo identifier), else a raw socket (messages arrive with the IP header).
class asyn_icmp_device : public socket_io_device {
 public:
  explicit asyn_icmp_device(singleton_instance* s) : socket_io_device(s) {}
  ~asyn_icmp_device() override;
  void close() override;
  // Throws socket_exception "create socket object error".
  void open();
  bool is_datagram() const { return datagram_; }
  // Throws socket_exception "setsockopt call error".
  void set_ttl(uint32_t ttl);

 protected:
  bool try_read(transfer& t) override;
  bool try_write(transfer& t) override;

 private:
  bool datagram_ = false;
};

}  // namespace framework
