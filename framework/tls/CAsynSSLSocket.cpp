#include "framework/tls/CAsynSSLSocket.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "framework/core/asyn_io_manager.h"
#include "framework/core/frame_settings.h"
#include "framework/tls/tls_context.h"

namespace framework {

namespace {

constexpr int32_t kSocketFailure = 1929;
constexpr int32_t kOtherFailure = 1930;
// The largest plaintext one record carries.
constexpr uint32_t kLargestMessage = 16384;
// A Write takes up to sixteen records' worth, encrypted together and sent
// with one carrier write: a request body handed over in pieces of 64 KiB
// then goes out one piece a write, not a record a write, so a 4 MiB upload
// chunk costs the frame thread 64 carrier writes and completions instead of
// 256 (docs/tls_socks.md).
constexpr uint32_t kMostWriteMessages = 16;
// One carrier read: four whole records with their overhead at first, so that
// a large read of the caller is served from one carrier read where the peer
// sends that fast; sixteen once a carrier read has filled its space (the
// socket held more than was read). That quarters the carrier reads per MiB
// and, above all, fills a caller's read of 128 KiB from one carrier read:
// the download's data pipe then handles half as many reads per MiB. (A
// reader that does nothing else came a quarter slower on one connection
// with it in BM_FrameTlsRead; the 1 GiB download did not: docs/scale.md.)
constexpr uint32_t kRecordSpace = 16453;
constexpr uint32_t kReceiveSpace = 4 * kRecordSpace;
constexpr uint32_t kMostReceiveSpace = 16 * kRecordSpace;

IAsynIoOperation* face(CAsynIoOperation* op) {
  return static_cast<IAsynIoOperation*>(
      static_cast<IAsynFileScatterOperation*>(op));
}

// The caller's I/O range: false when the operation has none that fits.
bool user_range(IAsynIoOperation* itf, uint8_t** data, uint32_t* length) {
  CAsynIoOperation* op = CAsynIoOperation::resolve(itf);
  return op && op->io_range(data, length);
}

bool usable(IAsynIoOperation* itf) {
  return CAsynIoOperation::resolve_idle(itf) != nullptr;
}

// The input BIO: OpenSSL reads the carrier's bytes in place from the
// stream's window. An empty window asks for more (a retry), never ends the
// data: the carrier's end comes as a carrier read without bytes.
int window_read(BIO* bio, char* out, size_t length, size_t* taken) {
  BIO_clear_retry_flags(bio);
  auto* stream = static_cast<tls_stream*>(BIO_get_data(bio));
  const size_t n =
      stream ? stream->take_received(reinterpret_cast<uint8_t*>(out), length)
             : 0;
  *taken = n;
  if (n == 0) {
    BIO_set_retry_read(bio);
    return 0;
  }
  return 1;
}

long window_ctrl(BIO* bio, int command, long, void*) {
  auto* stream = static_cast<tls_stream*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_PENDING:
      return stream ? static_cast<long>(stream->received_left()) : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int window_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int window_destroy(BIO* bio) {
  BIO_set_data(bio, nullptr);
  return 1;
}

// The BIO method, made once and freed with the module's statics.
class window_method_holder {
 public:
  window_method_holder() {
    method_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                           "tls carrier window");
    if (method_ &&
        !(BIO_meth_set_read_ex(method_, window_read) == 1 &&
          BIO_meth_set_ctrl(method_, window_ctrl) == 1 &&
          BIO_meth_set_create(method_, window_create) == 1 &&
          BIO_meth_set_destroy(method_, window_destroy) == 1)) {
      BIO_meth_free(method_);
      method_ = nullptr;
    }
  }
  ~window_method_holder() { BIO_meth_free(method_); }
  window_method_holder(const window_method_holder&) = delete;
  window_method_holder& operator=(const window_method_holder&) = delete;
  const BIO_METHOD* get() const { return method_; }

 private:
  BIO_METHOD* method_ = nullptr;
};

const BIO_METHOD* window_method() {
  static window_method_holder holder;
  return holder.get();
}

}  // namespace

// The sink of the stream's own operations on the carrier. It outlives the
// stream when one of them is still on its way, and then forwards nothing.
class tls_op_sink
    : public forwarding_op_sink<tls_stream, &tls_stream::on_own_complete> {
 public:
  using forwarding_op_sink::forwarding_op_sink;
};

tls_stream::tls_stream(singleton_instance* s, IAsynTcpSocket* inner, bool proxy)
    : with_singleton(s),
      inner_(static_cast<IAsynTcpSocketFull*>(inner)),
      sink_(new tls_op_sink(this)),
      proxy_(proxy) {
  if (inner_)
    inner_->AddRef();
  sink_->AddRef();
}

tls_stream::~tls_stream() {
  sink_->forget();
  drop_own_operations();
  free_session();
  for (IAsynIoOperation** slot : {&connect_op_, &user_read_, &user_write_}) {
    if (*slot)
      (*slot)->Release();
    *slot = nullptr;
  }
  sink_->Release();
  if (inner_)
    inner_->Release();
}

void tls_stream::set_proxy(std::string host,
                           uint16_t port,
                           std::string user,
                           std::string password) {
  proxy_host_ = std::move(host);
  proxy_port_ = port;
  proxy_user_ = std::move(user);
  proxy_password_ = std::move(password);
}

std::string tls_stream::ca_file() const {
  singleton_instance* s = singleton();
  return s && s->settings ? s->settings->get_string(kTlsSettingSection,
                                                    kTlsSettingCaFile, "")
                          : std::string();
}

bool tls_stream::session_reused() const {
  return ssl_ && SSL_session_reused(ssl_) == 1;
}

IAsynIoOperation* tls_stream::own_operation(IAsynIoOperation*& slot,
                                            uint32_t size) {
  if (!slot) {
    CAsynIoOperation* op = CAsynIoOperation::create(singleton(), sink_);
    if (!op)
      return nullptr;
    slot = face(op);
    slot->SetUserData(0);
  }
  if (size && FAILED(slot->AllocBuffer(size)))
    return nullptr;
  return slot;
}

void tls_stream::drop_own_operations() {
  // Cancelled first: closing the carrier ends them, and their completions
  // must not come back here.
  for (IAsynIoOperation** slot : {&own_connect_, &own_read_, &own_write_}) {
    if (*slot) {
      (*slot)->Cancel();
      (*slot)->Release();
      *slot = nullptr;
    }
  }
  reading_ = writing_ = false;
  // The buffer went with own_read_.
  receive_space_ = window_begin_ = window_end_ = 0;
}

size_t tls_stream::take_received(uint8_t* out, size_t length) {
  const size_t n = std::min<size_t>(length, window_end_ - window_begin_);
  uint8_t* buffer = nullptr;
  if (n == 0 || !own_read_ || FAILED(own_read_->GetBuffer(&buffer, nullptr)))
    return 0;
  std::memcpy(out, buffer + window_begin_, n);
  window_begin_ += static_cast<uint32_t>(n);
  return n;
}

void tls_stream::free_session() {
  if (ssl_)
    SSL_free(ssl_);  // and both memory buffers
  ssl_ = nullptr;
  in_ = out_ = nullptr;
}

HRESULT tls_stream::connect(IAsynIoOperation* operation,
                            uint32_t host_length,
                            const char* host,
                            uint16_t port,
                            int32_t priority_bonus) {
  if (connected_ || connect_op_)
    return E_UNEXPECTED;
  if (!usable(operation) || !host || host_length == 0 || !inner_)
    return E_INVALIDARG;
  IAsynIoOperation* own = own_operation(own_connect_, 0);
  if (!own)
    return E_OUTOFMEMORY;
  HRESULT hr =
      proxy_ ? inner_->Connect(own, static_cast<uint32_t>(proxy_host_.size()),
                               proxy_host_.data(), proxy_port_, priority_bonus)
             : inner_->Connect(own, host_length, host, port, priority_bonus);
  if (FAILED(hr))
    return hr;
  connected_ = true;
  phase_ = connecting;
  tunnel_read_ = tunnel_write_ = false;
  target_host_.assign(host, host_length);
  connect_op_ = operation;
  connect_op_->AddRef();
  return hr;
}

HRESULT tls_stream::handshake(IAsynIoOperation* operation) {
  if (!usable(operation))
    return E_INVALIDARG;
  if (connect_op_ || phase_ == handshaking || phase_ == established ||
      phase_ == failed)
    return E_UNEXPECTED;
  if (proxy_ && !connected_)
    return E_UNEXPECTED;
  // The server is checked against the host given to Connect: without one
  // there is nothing to check, and an unchecked peer is refused.
  if (target_host_.empty())
    return E_FAIL;
  connected_ = true;
  connect_op_ = operation;
  connect_op_->AddRef();
  try {
    start_handshake();
  } catch (const std::exception&) {
    connect_op_->Release();
    connect_op_ = nullptr;
    phase_ = failed;
    return E_FAIL;
  }
  return S_OK;
}

void tls_stream::start_handshake() {
  free_session();
  ssl_ = tls_context_new_session(ca_file(), target_host_);
  const BIO_METHOD* window = window_method();
  in_ = window ? BIO_new(window) : nullptr;
  out_ = BIO_new(BIO_s_mem());
  if (!in_ || !out_) {
    BIO_free(in_);
    BIO_free(out_);
    in_ = out_ = nullptr;
    free_session();
    throw std::runtime_error("SSL handshake: load security library error");
  }
  // Bytes of an earlier session on this carrier are not this one's.
  window_begin_ = window_end_ = 0;
  BIO_set_data(in_, this);
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_connect_state(ssl_);
  phase_ = handshaking;
  handshake_step();
}

void tls_stream::handshake_step() {
  if (writing_ || reading_)
    return;  // the step runs again when the transfer ends
  int r = SSL_do_handshake(ssl_);
  if (BIO_pending(out_) > 0) {
    // A token (or an alert after a failure): send it, then step again.
    if (!flush())
      finish_handshake(kOtherFailure);
    return;
  }
  if (r == 1) {
    finish_handshake(SSL_get_verify_result(ssl_) == X509_V_OK ? 0
                                                              : kOtherFailure);
    return;
  }
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) {
    if (!start_own_read())
      finish_handshake(kOtherFailure);
    return;
  }
  finish_handshake(kOtherFailure);
}

void tls_stream::finish_handshake(int32_t error) {
  phase_ = error == 0 ? established : failed;
  complete_held_operation(singleton(), connect_op_, error, 0);
}

bool tls_stream::flush() {
  if (writing_)
    return true;
  int pending = BIO_pending(out_);
  if (pending <= 0)
    return true;
  IAsynIoOperation* op =
      own_operation(own_write_, static_cast<uint32_t>(pending));
  uint8_t* buffer = nullptr;
  if (!op || FAILED(op->GetBuffer(&buffer, nullptr)))
    return false;
  int n = BIO_read(out_, buffer, pending);
  if (n <= 0)
    return false;
  op->SetIoRange(0, static_cast<uint32_t>(n));
  if (FAILED(inner_->Write(op)))
    return false;
  writing_ = true;
  return true;
}

bool tls_stream::start_own_read() {
  if (reading_)
    return true;
  IAsynIoOperation* op = own_operation(own_read_, 0);
  uint8_t* buffer = nullptr;
  if (!op)
    return false;
  const uint32_t left = window_end_ - window_begin_;
  if (left == 0) {
    window_begin_ = window_end_ = 0;
    // A new buffer only while nothing is waiting in the old one.
    const uint32_t wanted =
        receive_space_ == 0 ? kReceiveSpace
        : grow_receive_space_
            ? std::min(receive_space_ * 2, kMostReceiveSpace)
            : receive_space_;
    if (wanted != receive_space_) {
      if (FAILED(op->AllocBuffer(wanted)))
        return false;
      receive_space_ = wanted;
    }
    grow_receive_space_ = false;
  } else if (window_begin_ > 0) {
    // OpenSSL takes every whole record before it asks for more: what is
    // left is the start of one record, moved to the front.
    if (FAILED(op->GetBuffer(&buffer, nullptr)))
      return false;
    std::memmove(buffer, buffer + window_begin_, left);
    window_begin_ = 0;
    window_end_ = left;
  }
  if (window_end_ >= receive_space_)
    return false;
  op->SetIoRange(window_end_, receive_space_ - window_end_);
  if (FAILED(inner_->Read(op)))
    return false;
  reading_ = true;
  return true;
}

void tls_stream::on_own_complete(IAsynIoOperation* op) {
  int32_t error = 0;
  uint32_t bytes = 0;
  op->GetResult(&error, &bytes);
  if (op == own_connect_) {
    if (!connect_op_)
      return;
    if (error != 0 || proxy_) {
      // The tunnel's caller goes on in plain text; a failed connect ends
      // the caller's operation with the carrier's error.
      complete_held_operation(singleton(), connect_op_, error, 0);
      return;
    }
    try {
      start_handshake();
    } catch (const std::exception&) {
      finish_handshake(kOtherFailure);
    }
    return;
  }
  const bool handshake = phase_ == handshaking;
  // A carrier step fails on its error, or on a closed carrier (no bytes).
  const int32_t step_code = error != 0   ? kSocketFailure
                            : bytes == 0 ? kOtherFailure
                                         : 0;
  // During the handshake each carrier step moves it on or ends it.
  auto handshake_next = [this](int32_t code) {
    if (code != 0)
      finish_handshake(code);
    else
      handshake_step();
  };
  if (op == own_write_) {
    writing_ = false;
    int32_t code = step_code;
    if (code == 0) {
      uint32_t offset = 0, length = 0;
      op->GetIoRange(&offset, &length);
      if (bytes < length) {
        // The carrier took part of it: send the rest.
        op->SetIoRange(offset + bytes, length - bytes);
        if (SUCCEEDED(inner_->Write(op))) {
          writing_ = true;
          return;
        }
        code = kSocketFailure;
      }
    }
    if (handshake) {
      handshake_next(code);
      return;
    }
    if (code == 0 && !flush())
      code = kSocketFailure;
    if (code != 0)
      finish_write(code, 0);
    else if (!writing_ && user_write_)
      finish_write(0, write_taken_);
    return;
  }
  if (op == own_read_) {
    reading_ = false;
    const int32_t code = step_code;
    if (code == 0) {
      // The bytes came in at the window's end.
      uint32_t offset = 0, length = 0;
      op->GetIoRange(&offset, &length);
      window_end_ = offset + std::min(bytes, length);
      if (bytes >= length && receive_space_ < kMostReceiveSpace)
        grow_receive_space_ = true;  // the socket held more than that
    }
    if (handshake) {
      handshake_next(code);
      return;
    }
    if (code != 0)
      finish_read(code, 0);
    else if (user_read_ && serve_read() == read_outcome::ended)
      finish_read(kSocketFailure,
                  0);  // the server's close-notify or a bad record
  }
}

tls_stream::read_outcome tls_stream::serve_read() {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  user_range(user_read_, &data, &length);
  int n = SSL_read(ssl_, data, static_cast<int>(length));
  if (n > 0) {
    // Records already here fill more of the caller's range: a large read
    // is not handed back one record (one completion) at a time.
    uint32_t total = static_cast<uint32_t>(n);
    while (total < length) {
      const int more =
          SSL_read(ssl_, data + total, static_cast<int>(length - total));
      if (more <= 0)
        break;  // nothing more here, or an end the next read reports
      total += static_cast<uint32_t>(more);
    }
    // Reading may have produced an answer of its own (a key update).
    if (BIO_pending(out_) > 0)
      flush();
    finish_read(0, total);
    return read_outcome::delivered;
  }
  if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ)
    return read_outcome::ended;
  // Reading may have produced an answer of its own (a key update).
  if (!flush() || !start_own_read())
    return read_outcome::ended;
  return read_outcome::waiting;
}

void tls_stream::finish_read(int32_t error, uint32_t bytes) {
  complete_held_operation(singleton(), user_read_, error, bytes);
}

void tls_stream::finish_write(int32_t error, uint32_t bytes) {
  write_taken_ = 0;
  complete_held_operation(singleton(), user_write_, error, bytes);
}

HRESULT tls_stream::read(IAsynIoOperation* operation) {
  if (!usable(operation))
    return E_INVALIDARG;
  if (proxy_ && connected_ && (phase_ == connecting || phase_ == tunnel)) {
    phase_ = tunnel;
    return inner_->Read(operation);  // the proxy's answer, in plain text
  }
  if (!connected_ || phase_ != established || user_read_)
    return E_UNEXPECTED;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!user_range(operation, &data, &length))
    return E_INVALIDARG;
  user_read_ = operation;
  user_read_->AddRef();
  if (serve_read() == read_outcome::ended) {
    // The session has ended (close-notify already received) or failed.
    user_read_->Release();
    user_read_ = nullptr;
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT tls_stream::write(IAsynIoOperation* operation) {
  if (!usable(operation))
    return E_INVALIDARG;
  if (proxy_ && connected_ && phase_ == connecting) {
    phase_ = tunnel;
    return inner_->Write(operation);  // the tunnel request, in plain text
  }
  if (!connected_ || phase_ != established || user_write_)
    return E_UNEXPECTED;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!user_range(operation, &data, &length))
    return E_INVALIDARG;
  // The memory BIO takes every record, so SSL_write takes the whole range
  // given (cut into records of kLargestMessage).
  int n = SSL_write(ssl_, data,
                    static_cast<int>(std::min(
                        length, kMostWriteMessages * kLargestMessage)));
  if (n <= 0)
    return E_UNEXPECTED;
  user_write_ = operation;
  user_write_->AddRef();
  write_taken_ = static_cast<uint32_t>(n);
  if (!flush()) {
    user_write_->Release();
    user_write_ = nullptr;
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT tls_stream::close() {
  if (!connected_)
    return E_UNEXPECTED;
  connected_ = false;
  if (ssl_ && phase_ == established) {
    // Say goodbye with a close-notify: the carrier tries the send at once.
    // A session closed this way stays resumable.
    SSL_shutdown(ssl_);
    flush();
  }
  phase_ = connecting;
  drop_own_operations();
  free_session();
  if (inner_)
    inner_->Close();
  complete_held_operation(singleton(), connect_op_, kOtherFailure, 0);
  complete_held_operation(singleton(), user_read_, kOtherFailure, 0);
  complete_held_operation(singleton(), user_write_, kOtherFailure, 0);
  write_taken_ = 0;
  return S_OK;
}

}  // namespace framework
