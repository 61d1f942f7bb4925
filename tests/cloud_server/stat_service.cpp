/*
 * Collects the statistics a client sends in two forms, signed HTTP posts to /track and encrypted
 * binary frames on a loopback TCP listener, and lets a test inspect them and choose the replies.
 * Both paths validate first, then record into one shared stat_state under its lock. The listener
 * runs an accept thread plus one thread per connection, which stop() wakes and joins. The control
 * routes read the records and set the replies, and a server reset returns the state to its
 * defaults.
 */
#include "tests/cloud_server/stat_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/config/service_ini.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/http_server.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"
#include "tests/cloud_server/server_state.h"

namespace cloud {

namespace {

using json = nlohmann::json;

// Upper bounds on a frame's ciphertext and on its decompressed body; kIdleMs is the longest wait
// for the next piece of data on a connection.
constexpr uint32_t kMaxFrame = 1024 * 1024;
constexpr uLongf kMaxInflated = 16 * 1024 * 1024;
constexpr int kIdleMs = 30000;

void stat_reply_json(response& resp, const json& body, int status = 200) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  // The replace handler substitutes invalid UTF-8. Report fields are raw bytes from the wire, and
  // a plain dump() would throw on them.
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing parameter and an empty one look the same to the caller.
std::string param(const param_list& params, std::string_view key) {
  const std::string* v = find_param(params, key);
  return v ? *v : std::string();
}

// The document the client writes: an array of one object with every member
// of its kind, and an "events" list of {event, time, properties}.
bool valid_document(const json& d, const std::string& app_key) {
  if (!d.is_array() || d.size() != 1 || !d[0].is_object())
    return false;
  const json& o = d[0];
  // These members must be present as strings, even if empty; the four in the next loop must be
  // integers, so a number sent as text is refused.
  for (const char* key : {"api_version", "app_key", "device_id", "channel_id",
                          "app_version", "os", "os_version", "manufacturer",
                          "signal", "hardware_version", "user_id"}) {
    if (!o.contains(key) || !o[key].is_string())
      return false;
  }
  for (const char* key :
       {"app_id", "platform_id", "screen_width", "screen_height"}) {
    if (!o.contains(key) || !o[key].is_number_integer())
      return false;
  }
  if (o["app_key"] != app_key || !o.contains("events") ||
      !o["events"].is_array())
    return false;
  // An empty event list passes. Each event's `properties` is either an object or exactly the empty
  // string.
  for (const json& e : o["events"]) {
    if (!e.is_object() || !e.contains("event") || !e["event"].is_string() ||
        !e.contains("time") || !e["time"].is_number_integer() ||
        !e.contains("properties"))
      return false;
    const json& p = e["properties"];
    if (!p.is_object() && p != "")
      return false;
  }
  return true;
}

// A missing, malformed or out-of-range setting counts as 0. The bounds are tested before the cast,
// so that a larger number is not silently cut to 32 bits.
uint32_t frame_constant() {
  const auto v =
      decimal(platform::service_ini_value("stat", "frame_constant", ""));
  return v && *v >= 0 && *v <= 0xFFFFFFFFll ? static_cast<uint32_t>(*v) : 0;
}

// The AES key is the MD5 of the 32-bit sum written low byte first. The sum wraps modulo 2^32 by
// unsigned arithmetic. With a constant of 0, version 101 and sequence 1 give 102, hashed as the
// bytes 66 00 00 00. Since the sequence takes part, frames with different sequences normally use
// different keys.
std::string frame_key(uint32_t version, uint32_t sequence) {
  const uint32_t sum = version + sequence + frame_constant();
  const char le[4] = {static_cast<char>(sum), static_cast<char>(sum >> 8),
                      static_cast<char>(sum >> 16),
                      static_cast<char>(sum >> 24)};
  return md5_raw(std::string_view(le, 4));
}

// Works on whole blocks only: cipher padding is switched off below, so the caller supplies an
// input that is a multiple of 16 bytes and adds or strips the padding itself. `key` must hold at
// least 16 bytes.
std::string stat_aes_ecb(const std::string& key,
                         const std::string& in,
                         bool enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(in.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                    reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                    enc ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()),
                   static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  // The buffer had 16 spare bytes; this cuts it to what the cipher wrote.
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The caller guarantees four bytes from `at`. Going through uint8_t stops a byte such as 0xFF from
// being sign-extended over the higher bits. The bytes 00 00 01 02 give 258.
uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

// Low byte first, with the same need for four bytes: 02 01 00 00 gives 258. The outer frame header
// is big-endian, while the fields inside the encrypted part are little-endian.
uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

void put_be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    s += static_cast<char>(v >> shift);
}

void put_le32(std::string& s, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    s += static_cast<char>(v >> shift);
}

// Reads "lstr" fields in turn; false once one does not fit.
class body_reader {
 public:
  // Keeps a reference, so the body must outlive the reader.
  explicit body_reader(const std::string& body) : body_(body) {}
  // A field is a 32-bit little-endian length and then that many bytes: 02 00 00 00 61 62 reads as
  // "ab" and moves the position by 6. The length is compared with the bytes left, so a huge value
  // cannot overflow a sum. After a failure the position may already be past the length, so reading
  // should not go on.
  bool text(std::string* out) {
    uint32_t n = 0;
    if (!number(&n) || body_.size() - at_ < n)
      return false;
    *out = body_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool number(uint32_t* out) {
    // at_ never passes the end of the body, so this subtraction cannot wrap.
    if (body_.size() - at_ < 4)
      return false;
    *out = le32(body_, at_);
    at_ += 4;
    return true;
  }

 private:
  const std::string& body_;
  size_t at_ = 0;
};

}  // namespace

// Shared through a shared_ptr by the service, its listener and the route handlers, so it lives as
// long as the last of them.
struct stat_state {
  std::mutex lock;
  json posts = json::array();      // guarded by lock
  std::string answer = "0";        // guarded by lock
  json reports = json::array();    // guarded by lock
  json errors = json::array();     // guarded by lock
  std::string result_data = "de";  // guarded by lock
  uint16_t reply_command = 2;      // guarded by lock
  bool close_instead = false;      // guarded by lock
  bool hold = false;               // guarded by lock

  // Repeats the initial values of the members above; a change to a default belongs in both places.
  void reset() {
    std::lock_guard<std::mutex> g(lock);
    posts = json::array();
    answer = "0";
    reports = json::array();
    errors = json::array();
    result_data = "de";
    reply_command = 2;
    close_instead = false;
    hold = false;
  }
  // Takes the lock itself, so it must not be called with `lock` held.
  void error(const std::string& why) {
    std::lock_guard<std::mutex> g(lock);
    errors.push_back(why);
  }
};

// ---- the binary report listener

class stat_service::listener {
 public:
  explicit listener(std::shared_ptr<stat_state> state)
      : state_(std::move(state)) {}
  ~listener() { stop(); }

  // Port 0 lets the system pick a free port, which getsockname() reads back for port(). Only the
  // loopback address is bound. The accept thread starts last, once the socket is listening.
  // `error` must point to a string.
  bool start(uint16_t port, std::string* error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ||
        ::listen(fd_, 16) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len)) {
      *error = "cannot listen on the statistics port " + std::to_string(port);
      return false;
    }
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
    return true;
  }
  uint16_t port() const { return port_; }
  void stop() {
    // Without a running accept thread there is nothing to stop, which makes a second call, such as
    // the destructor's after an explicit stop, do nothing.
    if (!accept_thread_.joinable())
      return;
    stop_.raise();
    // The accept thread ends first, so that no connection can be added while the open ones are
    // being shut down.
    accept_thread_.join();
    std::list<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
      // The threads are moved out and joined without the lock, because serve() needs lock_ to
      // finish; joining under it would deadlock. The shutdown above wakes those blocked on their
      // sockets.
      threads.swap(threads_);
    }
    for (std::thread& t : threads)
      t.join();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void accept_loop() {
    for (;;) {
      // Built afresh each round with revents at zero, so a poll() interrupted by a signal falls
      // through to the next round instead of accepting.
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR)
        return;
      if (stop_.raised())
        return;
      if (!(p[0].revents & POLLIN))
        continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      // The descriptor is registered and its thread stored under one lock, and serve() removes the
      // descriptor under the same lock, so the removal cannot come before the insertion.
      std::lock_guard<std::mutex> g(lock_);
      open_.insert(c);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }
  // `n` bytes, waiting at most kIdleMs for each piece; false at the end,
  // on an error or on stop.
  bool read_exact(int fd, std::string* out, size_t n) {
    out->assign(n, '\0');
    size_t got = 0;
    while (got < n) {
      // Waiting on the stop signal as well lets a stop end an idle connection without sitting out
      // kIdleMs. The timeout starts again after each piece, so it limits silence, not the whole
      // transfer.
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(p, 2, kIdleMs) <= 0 || stop_.raised())
        return false;
      const ssize_t r = ::recv(fd, out->data() + got, n - got, 0);
      // 0 means that the peer closed its side, negative an error; both leave `out` incomplete, so
      // the caller must not use it.
      if (r <= 0)
        return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  void serve(int fd) {
    std::string head, rest;
    // A frame is a 12-byte header, with version, sequence and ciphertext length in big-endian,
    // followed by the ciphertext. One connection may carry several frames. A peer that closes
    // between frames ends the loop without an error being recorded.
    while (read_exact(fd, &head, 12)) {
      const uint32_t n = be32(head, 8);
      // The length is checked before the buffer is sized from it.
      if (n > kMaxFrame || !read_exact(fd, &rest, n)) {
        state_->error("frame cut short or too long");
        break;
      }
      std::string reply;
      if (!answer(head, rest, &reply))
        break;
      if (reply.empty())
        continue;  // held: read, kept, never answered
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(reply.size()))
        break;
    }
    // Removal from open_ and the close happen under one lock. Otherwise stop() could shut down a
    // descriptor number that has already been reused for something else.
    std::lock_guard<std::mutex> g(lock_);
    open_.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  // Reads one report and makes its reply; false ends the connection.
  bool answer(const std::string& head,
              const std::string& cipher,
              std::string* reply) {
    const uint32_t version = be32(head, 0);
    const uint32_t sequence = be32(head, 4);
    // AES works in 16-byte blocks. Refusing an empty text here also guarantees that plain.back()
    // below has a byte to read.
    if (cipher.empty() || cipher.size() % 16 != 0) {
      state_->error("ciphertext is not whole blocks");
      return false;
    }
    std::string plain =
        stat_aes_ecb(frame_key(version, sequence), cipher, false);
    // The last byte gives the number of padding bytes, 1 to 16. At least the 8-byte inner header
    // must remain: in a 16-byte text a pad of 8 passes with an empty body, and a pad of 9 is
    // refused.
    const uint8_t pad = static_cast<uint8_t>(plain.back());
    if (pad < 1 || pad > 16 || plain.size() < 8u + pad) {
      state_->error("bad padding");
      return false;
    }
    plain.resize(plain.size() - pad);
    // The inner header is the client version in four bytes, two flag bytes, where 0 then 1 marks a
    // compressed body, and the command in two bytes, low byte first.
    const uint32_t client_version = le32(plain, 0);
    const bool packed = plain[4] == 0 && plain[5] == 1;
    const uint16_t command = static_cast<uint16_t>(
        static_cast<uint8_t>(plain[6]) | static_cast<uint8_t>(plain[7]) << 8);
    std::string body = plain.substr(8);
    if (packed) {
      std::string inflated(kMaxInflated, '\0');
      // `size` goes in as the buffer's capacity and comes back as the real length. A body that
      // would inflate beyond kMaxInflated makes uncompress() fail and ends the connection.
      uLongf size = kMaxInflated;
      if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                     reinterpret_cast<const Bytef*>(body.data()),
                     body.size()) != Z_OK) {
        state_->error("body does not inflate");
        return false;
      }
      inflated.resize(size);
      body.swap(inflated);
    }
    json report = {{"sequence", sequence}, {"client_version", client_version}};
    body_reader in(body);
    std::string fields[6];
    uint32_t flag = 0;
    // The operands run from left to right, so their order is the wire order: a text, the 32-bit
    // flag, then five texts. The first one that does not fit stops the reading. Bytes after the
    // last field are not examined.
    if (command != 1 || !in.text(&fields[0]) || !in.number(&flag) ||
        !in.text(&fields[1]) || !in.text(&fields[2]) || !in.text(&fields[3]) ||
        !in.text(&fields[4]) || !in.text(&fields[5])) {
      state_->error("not a report of command 1");
      return false;
    }
    report["peer_id"] = fields[0];
    report["product_flag"] = flag;
    report["partner_id"] = fields[1];
    report["vexal_version"] = fields[2];
    report["module_name"] = fields[3];
    report["stat_data_name"] = fields[4];
    report["stat_data"] = fields[5];
    std::string result;
    uint16_t reply_command = 2;
    {
      std::lock_guard<std::mutex> g(state_->lock);
      // The report is kept before the switches are looked at, so a test still sees it when the
      // connection is then closed or held. `close` is tested first and wins when both are set.
      state_->reports.push_back(std::move(report));
      if (state_->close_instead)
        return false;
      if (state_->hold) {
        // An empty reply with true tells serve() to send nothing and read the next frame on the
        // same connection.
        reply->clear();
        return true;
      }
      // Copied out so that the encryption and sending happen without the lock.
      result = state_->result_data;
      reply_command = state_->reply_command;
    }
    std::string text;
    put_le32(text, 0);  // client version
    text += '\0';       // flags: not compressed
    text += '\0';
    text += static_cast<char>(reply_command);
    text += static_cast<char>(reply_command >> 8);
    put_le32(text, static_cast<uint32_t>(result.size()));
    text += result;
    // At least one byte of padding is added, and a full block when the text is already whole. With
    // the default "de" the text is 4+2+2+4+2 = 14 bytes, so two bytes of value 2 bring it to 16.
    const size_t fill = 16 - text.size() % 16;
    text.append(fill, static_cast<char>(fill));
    // Sealed under the reply's own version, 101, and the request's sequence. Both are repeated in
    // clear in the header below, so the receiver can derive the same key. The default reply is 12
    // + 16 = 28 bytes in all.
    const std::string sealed =
        stat_aes_ecb(frame_key(101, sequence), text, true);
    reply->clear();
    put_be32(*reply, 101);
    put_be32(*reply, sequence);
    put_be32(*reply, static_cast<uint32_t>(sealed.size()));
    *reply += sealed;
    return true;
  }

  // The report data has its own lock inside stat_state; lock_ below covers only the connection
  // bookkeeping.
  std::shared_ptr<stat_state> state_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Polled by the accept loop and by the connection threads, so raising it once wakes them all.
  stop_signal stop_;
  std::thread accept_thread_;
  std::mutex lock_;
  std::list<std::thread> threads_;  // guarded by lock_
  std::set<int> open_;              // guarded by lock_
};

// ---- routes

stat_service::stat_service() : state_(std::make_shared<stat_state>()) {}

stat_service::~stat_service() {
  stop();
}

// The listener shares the state that the routes use, so reports taken there show up under
// /ctl/stat_reports.
bool stat_service::start_listener(uint16_t port, std::string* error) {
  listener_ = std::make_unique<listener>(state_);
  return listener_->start(port, error);
}

// 0 until start_listener() has run; after a successful start it is the port really bound, even
// when 0 was requested.
uint16_t stat_service::listener_port() const {
  return listener_ ? listener_->port() : 0;
}

void stat_service::stop() {
  if (listener_)
    listener_->stop();
}

// The handlers hold the state by shared_ptr but the clock by plain pointer, so env.state must
// outlive the routes.
void stat_service::add_routes(router& routes, router& control, route_env& env) {
  std::shared_ptr<stat_state> state = state_;
  server_state* clock = &env.state;
  routes.add(
      "POST", "/track", [state, clock](const request& req, response& resp) {
        const param_list form = parse_params(req.body);
        const std::string t = param(form, "t");
        const std::string data = param(form, "data");
        const std::string sign = param(form, "sign");
        const std::string secret =
            platform::service_ini_value("stat", "app_secret", "");
        const std::string app_key =
            platform::service_ini_value("stat", "app_key", "");
        // The signature covers `t` and `data` as decoded from the form, joined without a separator
        // and followed by the secret. With no secret configured, posts are refused. Refusals on
        // this route keep HTTP status 200 and carry the reason in `code`.
        if (secret.empty() || md5_hex(t + data + secret) != sign)
          return stat_reply_json(resp,
                                 json{{"code", "102"}, {"msg", "bad sign"}});
        // A day either way is accepted, ends included: with the clock at 1000000, from 913600 to
        // 1086400. The server's adjustable clock is used, so a test that shifts it shifts this
        // window too.
        const auto seconds = decimal(t);
        if (!seconds || *seconds < clock->now() - 86400 ||
            *seconds > clock->now() + 86400)
          return stat_reply_json(resp, json{{"code", "103"}, {"msg", "stale"}});
        const auto text = base64_decode_text(data);
        // Text that does not decode leaves a null document; the check below refuses it before the
        // document is used.
        const json document = text ? read_json_text(*text) : json();
        if (!text || !valid_document(document, app_key))
          return stat_reply_json(resp,
                                 json{{"code", "104"}, {"msg", "bad data"}});
        std::string answer;
        {
          std::lock_guard<std::mutex> g(state->lock);
          // Only posts that passed the three checks are kept, so a refused one leaves no trace in
          // /ctl/track.
          state->posts.push_back(json{{"t", *seconds}, {"document", document}});
          answer = state->answer;
        }
        stat_reply_json(resp, json{{"code", answer}});
      });
  control.add("GET", "/ctl/track", [state](const request&, response& resp) {
    std::lock_guard<std::mutex> g(state->lock);
    stat_reply_json(resp,
                    json{{"answer", state->answer}, {"posts", state->posts}});
  });
  control.add(
      "POST", "/ctl/track", [state](const request& req, response& resp) {
        const json j = read_json_text(req.body);
        if (!j.is_object() || !j.contains("code") || !j["code"].is_string())
          return stat_reply_json(
              resp, json{{"error", "\"code\" must be a text"}}, 400);
        std::lock_guard<std::mutex> g(state->lock);
        // Sets the code returned for later valid posts; refused ones keep their fixed codes. The
        // text itself is not restricted.
        state->answer = j["code"].get<std::string>();
        stat_reply_json(resp, json{{"answer", state->answer}});
      });
  control.add(
      "GET", "/ctl/stat_reports", [state](const request&, response& resp) {
        std::lock_guard<std::mutex> g(state->lock);
        stat_reply_json(
            resp, json{{"reports", state->reports}, {"errors", state->errors}});
      });
  control.add(
      "POST", "/ctl/stat_reports", [state](const request& req, response& resp) {
        const json j = read_json_text(req.body);
        if (!j.is_object())
          return stat_reply_json(resp, json{{"error", "an object is expected"}},
                                 400);
        std::lock_guard<std::mutex> g(state->lock);
        // Each setting is optional: one that is absent or of the wrong type leaves the current
        // value alone. An empty object therefore changes nothing and simply returns the settings
        // in force.
        if (j.contains("result_data") && j["result_data"].is_string())
          state->result_data = j["result_data"].get<std::string>();
        if (j.contains("command_id") && j["command_id"].is_number_unsigned())
          state->reply_command = j["command_id"].get<uint16_t>();
        if (j.contains("close") && j["close"].is_boolean())
          state->close_instead = j["close"].get<bool>();
        if (j.contains("hold") && j["hold"].is_boolean())
          state->hold = j["hold"].get<bool>();
        stat_reply_json(resp, json{{"result_data", state->result_data},
                                   {"command_id", state->reply_command},
                                   {"close", state->close_instead},
                                   {"hold", state->hold}});
      });
  // Holds the shared state rather than `this`, so the hook does not depend on the service object
  // still existing.
  env.on_reset.push_back([state] { state->reset(); });
}

}  // namespace cloud
