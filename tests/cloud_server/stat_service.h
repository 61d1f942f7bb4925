// The statistics services of the test cloud, written from the protocol's
// side: the analytics track endpoint (POST /track on the HTTP listeners) and
// the binary statistics report listener (raw TCP, its own port).
//
// POST /track takes the raw form body "t=<unix s>&data=<base64 JSON>&sign=
// <md5 hex of t, data and the app secret>" ([stat] app_secret of
// service.ini) and answers JSON with a "code" text:
//   "102"  the sign does not match
//   "103"  t is more than a day away from the server's clock
//   "104"  data is not the Base64 text of the document the client writes
//          (an array of one object with its members and an "events" list)
//   else   the document is kept for GET /ctl/track, and the answer is the
//          code the control API set ("0" unless told otherwise).
//
// The report listener reads statistics frames back to back on each
// connection: a clear 12-byte header (version, sequence, length of the rest,
// big-endian), then AES-128-ECB ciphertext with PKCS#7 padding under
// MD5(LE bytes of version + sequence + K) ([stat] frame_constant), holding
// client version, flags, command id and the body (zlib when the flags are
// bytes 00 01). A report (command 1) is kept for GET /ctl/stat_reports and
// answered with a reply frame: version 101, the request's sequence, flags 0,
// command 2 and the body lstr result_data ("de"), enciphered the same way. A
// frame that does not open ends the connection.
//
// Control:
//   GET  /ctl/track -> {"answer": code, "posts": [{"t", "document"}]}
//   POST /ctl/track {"code": "101"} sets the answer for later posts.
//   GET  /ctl/stat_reports -> {"reports": [{"sequence", "client_version",
//        "peer_id", "product_flag", "partner_id", "vexal_version",
//        "module_name", "stat_data_name", "stat_data"}], "errors": [...]}
//   POST /ctl/stat_reports {"result_data", "command_id", "close", "hold"}
//        sets how later reports are answered ("close": the connection is
//        cut instead; "hold": the report is kept and never answered).
// POST /ctl/reset forgets the posts and reports and restores the answers.
//
// Thread-safety: requests and connections are served on their own threads;
// the kept state has its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cloud {

class router;
struct route_env;
struct stat_state;

class stat_service {
 public:
  stat_service();
  ~stat_service();  // stops the listener
  stat_service(const stat_service&) = delete;
  stat_service& operator=(const stat_service&) = delete;

  void add_routes(router& routes, router& control, route_env& env);
  // Binds 127.0.0.1:port (0: any free port) and serves reports; false with
  // the reason.
  bool start_listener(uint16_t port, std::string* error);
  uint16_t listener_port() const;
  void stop();

 private:
  class listener;
  std::shared_ptr<stat_state> state_;
  std::unique_ptr<listener> listener_;
};

}  // namespace cloud
