// Public links of single synced files: one POST to the share-link server's
// "/interface/sharelink.php" opens a link ("m=open") or withdraws one
// ("m=cancel"); the values travel in the query, escaped (web_transport.h),
// and the request has no body.
//
//   public_link_handler open(links, host, 80);
//   open.send_request(request);   // ... notify_public_link_success(url, key,
//                                 //     status) or _result(code, message)
//
// Result codes: 0 success; 1 the server's "errorcode" was "000000" (its
// "errormsg" is then base-64 of UTF-8 and is decoded into the ANSI code
// page); 11 the reply is not understood (not JSON, no "res" members, an empty
// share key, an empty or non-decimal error code or an empty message); 12 a
// value holds CR or LF (nothing sent); 13 no reply in 10 s; 14 transport
// failure; else the server's decimal "errorcode". Each request ends in
// exactly one report. The session travels in the query, so the connection is
// TLS unless the settings allow plain HTTP (then plain, whatever the
// engine's HTTPS switch, as the share-link server expects).
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/asyn_io_frame/http_data_handler.h"
#include "engine/web/web_links.h"

namespace engine {

// What the dispatcher gathers to open a public link.
struct public_link_open_request {
  std::string user_name;  // UTF-8
  uint64_t user_id = 0;
  std::string sid;   // bytes, sent as lower-case hex
  std::string gcid;  // bytes, sent as upper-case hex
  std::string django_id;
  std::u16string file_path;
  std::string file_host;    // UTF-8
  int64_t file_size = 0;    // -1 when the journal knows none
  int64_t update_time = 0;  // -1 when the journal knows none
  uint32_t platform_version = 0;
  int32_t context = 0;
};

struct public_link_close_request {
  uint64_t user_id = 0;
  std::string sid;  // bytes, sent as lower-case hex
  std::string share_key;
  int32_t context = 0;
};

// An open reply: code as above; the address, key and status on success, the
// message on failure.
struct public_link_reply {
  int32_t code = 0;
  std::string share_url;
  std::string share_key;
  int32_t status = 0;
  std::string message;
};
public_link_reply parse_public_link_open_reply(std::string_view body);
public_link_reply parse_public_link_close_reply(std::string_view body);

// The request targets (path and query); false when a value holds CR or LF.
bool public_link_open_target(const public_link_open_request& r,
                             std::string* target);
bool public_link_close_target(const public_link_close_request& r,
                              std::string* target);

class public_link_handler_base : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 124;
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr char kPath[] = "/interface/sharelink.php";

  ~public_link_handler_base() override;
  bool waiting() const { return waiting_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  public_link_handler_base(const web_links& links,
                           std::string host,
                           uint16_t port);
  // Sends a POST for `target`; a false `ok` reports 12 at once.
  bool start(bool ok, const std::string& target);
  void handle_timeout();
  virtual void report(const public_link_reply& reply) = 0;
  virtual public_link_reply parse(std::string_view body) = 0;

  web_links links_;

 private:
  void end();

  const std::string target_host_;
  const uint16_t target_port_;
  bool waiting_ = false;
};

class public_link_handler : public public_link_handler_base {
 public:
  public_link_handler(const web_links& links, std::string host, uint16_t port)
      : public_link_handler_base(links, std::move(host), port) {}
  // False while a request is under way (nothing sent, nothing reported).
  bool send_request(const public_link_open_request& request);

 private:
  void report(const public_link_reply& reply) override;
  public_link_reply parse(std::string_view body) override {
    return parse_public_link_open_reply(body);
  }
};

class close_public_link_handler : public public_link_handler_base {
 public:
  close_public_link_handler(const web_links& links,
                            std::string host,
                            uint16_t port)
      : public_link_handler_base(links, std::move(host), port) {}
  bool send_request(const public_link_close_request& request);
  int32_t context() const { return context_; }

 private:
  void report(const public_link_reply& reply) override;
  public_link_reply parse(std::string_view body) override {
    return parse_public_link_close_reply(body);
  }
  int32_t context_ = 0;
};

}  // namespace engine
