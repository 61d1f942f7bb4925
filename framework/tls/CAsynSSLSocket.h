// The framework's TLS client sockets. CAsynSSLSocket runs TLS over a carrier
// socket (plain, SOCKS5 or speed-limited: anything that answers
// IAsynTcpSocket); CAsynProxySSLSocket runs TLS over a connection to an HTTP
// proxy once its caller has set up the tunnel in plain text. Both answer the
// stream-socket slots themselves, so callers treat them as TCP sockets: Read
// returns plaintext, Write takes plaintext.
//
// The TLS work is OpenSSL over two buffers: OpenSSL reads the bytes the
// stream's own reads on the carrier bring in place, from the own read's
// buffer (no copy into a memory buffer first), and what OpenSSL produces goes
// to a memory buffer the stream sends with its own writes on the carrier. Own
// reads and writes are told apart by their operation, so a caller's Read and
// Write may be pending at the same time.
//
// Reads: one carrier read takes what the socket holds, up to four records at
// first and up to sixteen once a read has filled its space (a connection that
// brings data faster than it is read; the space stays for the connection's
// life); a caller's Read is filled with every whole record there is, so a
// large Read completes once per carrier read or once per its own length, not
// once per record.
//
// Error codes on callers' operations: 1928 a SOCKS failure of the carrier,
// 1929 a failed carrier transfer or a record that cannot be used, 1930 any
// other failure (a handshake that fails, a server whose certificate does not
// verify for the host, a carrier that ends the connection) and operations cut
// short by Close. Errors of the carrier's connect pass through unchanged.
//
// Thread-safety: frame thread only (the carrier's slots refuse other
// threads); completions arrive on the frame thread.
#pragma once

#include <cstdint>
#include <string>

#include "framework/core/CAsynIoDevice.h"
#include "framework/core/CAsynIoOperation.h"
#include "framework/core/singleton_instance.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "platform/com/com.h"
#include "platform/com/object.h"

struct ssl_st;
struct bio_st;

namespace framework {

class tls_op_sink;

// The TLS engine shared by both socket classes.
class tls_stream : public with_singleton {
 public:
  // inner: the carrier (one reference taken). proxy: the tunnel variant.
  tls_stream(singleton_instance* s, IAsynTcpSocket* inner, bool proxy);
  ~tls_stream();
  tls_stream(const tls_stream&) = delete;
  tls_stream& operator=(const tls_stream&) = delete;

  HRESULT read(IAsynIoOperation* operation);
  HRESULT write(IAsynIoOperation* operation);
  HRESULT close();
  HRESULT connect(IAsynIoOperation* operation,
                  uint32_t host_length,
                  const char* host,
                  uint16_t port,
                  int32_t priority_bonus);
  HRESULT handshake(IAsynIoOperation* operation);
  IAsynTcpSocketFull* inner() const { return inner_; }

  void set_proxy(std::string host,
                 uint16_t port,
                 std::string user,
                 std::string password);

  // The completion of one of the object's own operations on the carrier.
  void on_own_complete(IAsynIoOperation* operation);

  // The last handshake resumed an earlier session of the same host.
  bool session_reused() const;
  bool is_connected() const { return connected_; }

  // The carrier's bytes OpenSSL has not read yet ([window_begin_,
  // window_end_) of own_read_'s buffer): the input BIO's source.
  size_t take_received(uint8_t* out, size_t length);
  size_t received_left() const { return window_end_ - window_begin_; }

 private:
  // failed: a handshake was asked for and did not end in a session. Nothing
  // passes until Close, in clear or otherwise: the peer behind the carrier is
  // not the one that was checked.
  enum phase_t { connecting, tunnel, handshaking, established, failed };

  void start_handshake();
  // Drives the handshake: sends what OpenSSL produced, reads when it wants
  // more, ends the caller's operation when it has finished or failed.
  void handshake_step();
  void finish_handshake(int32_t error);
  // Serves the pending read from OpenSSL; starts a carrier read when it
  // needs bytes. Returns false when the stream has ended or failed.
  enum class read_outcome { delivered, waiting, ended };
  read_outcome serve_read();
  void finish_read(int32_t error, uint32_t bytes);
  void finish_write(int32_t error, uint32_t bytes);
  // Sends what OpenSSL has produced unless a send is under way. False when
  // the carrier refused the send.
  bool flush();
  bool start_own_read();
  IAsynIoOperation* own_operation(IAsynIoOperation*& slot, uint32_t size);
  void drop_own_operations();
  void free_session();
  std::string ca_file() const;

  IAsynTcpSocketFull* inner_;  // one reference
  tls_op_sink* sink_;          // one reference
  const bool proxy_;
  bool connected_ = false;
  phase_t phase_ = connecting;
  std::string target_host_;
  std::string proxy_host_, proxy_user_, proxy_password_;
  uint16_t proxy_port_ = 0;

  ssl_st* ssl_ = nullptr;
  bio_st* in_ = nullptr;   // reads the window below (owned by ssl_)
  bio_st* out_ = nullptr;  // OpenSSL's bytes for the carrier (owned by ssl_)

  IAsynIoOperation* connect_op_ = nullptr;  // the caller's (one reference)
  IAsynIoOperation* user_read_ = nullptr;   // one reference
  IAsynIoOperation* user_write_ = nullptr;  // one reference
  uint32_t write_taken_ = 0;                // plaintext bytes of user_write_
  bool tunnel_read_ = false, tunnel_write_ = false;  // passed to the carrier

  IAsynIoOperation* own_connect_ = nullptr;  // one reference each
  IAsynIoOperation* own_read_ = nullptr;
  IAsynIoOperation* own_write_ = nullptr;
  bool reading_ = false, writing_ = false;  // own transfer under way
  uint32_t receive_space_ = 0;  // the size of own_read_'s buffer in use
  uint32_t window_begin_ = 0, window_end_ = 0;
  bool grow_receive_space_ = false;  // the last carrier read filled its space
};

// CAsynSSLSocket and CAsynProxySSLSocket: the COM faces of tls_stream.
template <class Full>
class tls_socket_object : public platform::com_object_root<Full> {
 public:
  tls_socket_object(singleton_instance* s, IAsynTcpSocket* inner, bool proxy)
      : stream_(s, inner, proxy) {
    full_ = new CAsynCompleteIoDevice(static_cast<IAsynIoDevice*>(this));
    full_->AddRef();
  }
  ~tls_socket_object() override {
    if (stream_.is_connected())
      stream_.close();
    full_->close();
    full_->Release();
  }

  HRESULT Read(IAsynIoOperation* op) override { return stream_.read(op); }
  HRESULT Write(IAsynIoOperation* op) override { return stream_.write(op); }
  HRESULT ReadAll(IAsynIoOperation* op) override { return full_->ReadAll(op); }
  HRESULT WriteAll(IAsynIoOperation* op) override {
    return full_->WriteAll(op);
  }
  HRESULT Close() override {
    if (!stream_.is_connected())
      return E_UNEXPECTED;
    full_->close();
    full_->Release();
    full_ = new CAsynCompleteIoDevice(static_cast<IAsynIoDevice*>(this));
    full_->AddRef();
    return stream_.close();
  }
  HRESULT Connect(IAsynIoOperation* op,
                  uint32_t host_length,
                  const char* host,
                  uint16_t port,
                  int32_t bonus) override {
    return stream_.connect(op, host_length, host, port, bonus);
  }
  HRESULT GetLocalAddress(uint32_t* address, uint16_t* port) override {
    return stream_.inner()->GetLocalAddress(address, port);
  }
  HRESULT GetRemoteAddress(uint32_t* address, uint16_t* port) override {
    return stream_.inner()->GetRemoteAddress(address, port);
  }
  HRESULT SetReadTimeout(int32_t ms) override {
    return stream_.inner()->SetReadTimeout(ms);
  }
  HRESULT SetReceiveBufferSize(uint32_t bytes) override {
    return stream_.inner()->SetReceiveBufferSize(bytes);
  }
  HRESULT Handshake(IAsynIoOperation* op) override {
    return stream_.handshake(op);
  }

  tls_stream& stream() { return stream_; }

 protected:
  void* query_more(REFIID riid) override {
    if (riid == IAsynTcpSocket::iid)
      return static_cast<IAsynTcpSocket*>(this);
    if (riid == IAsynIoDevice::iid)
      return static_cast<IAsynIoDevice*>(this);
    return nullptr;
  }

 private:
  tls_stream stream_;
  CAsynCompleteIoDevice* full_;  // one reference
};

class CAsynSSLSocket : public tls_socket_object<IAsynSSLSocketFull> {
 public:
  CAsynSSLSocket(singleton_instance* s, IAsynTcpSocket* inner)
      : tls_socket_object(s, inner, false) {}
};

class CAsynProxySSLSocket : public tls_socket_object<IAsynProxySSLSocketFull> {
 public:
  // The proxy's data; the carrier connects to the proxy, the host given to
  // Connect is the TLS target.
  CAsynProxySSLSocket(singleton_instance* s,
                      IAsynTcpSocket* inner,
                      std::string proxy_host,
                      uint16_t proxy_port,
                      std::string user,
                      std::string password)
      : tls_socket_object(s, inner, true) {
    stream().set_proxy(std::move(proxy_host), proxy_port, std::move(user),
                       std::move(password));
  }
};

}  // namespace framework
