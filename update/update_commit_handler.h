// update_commit_handler: the update check. One GET of the update server's
// version list (version_list.h), a choice of the entry to offer, and one
// answer to the controller: a result (the chosen update_info and
// kCheckChosen or kCheckNothing) or a failure (no reply within 10 s, a
// connection, send or receive error, a reply that cannot be framed or read,
// a running version that is not four numbers). The status line of the reply
// is not looked at: a version list is a version list, whatever the status.
//
// Settings (section "plexa_update", read when the handler is made):
//   "plexa_ferrow_server"  the server's host (default 127.0.0.1)
//   "plexa_ferrow_uri"     the list's path ("/zembra-windows/updates.json")
//   "allow_plain_http"     1: plain HTTP; otherwise the list comes over TLS,
//                          the server's chain and name verified
//   "port"                 the server's port (default 18443 over TLS, 18080
//                          over plain HTTP: the test cloud's ports)
//
// Nothing compressed is asked for: the reply is read as it comes.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/plugin/http_data_handler.h"
#include "update/version_list.h"

namespace zembra_update {

// What the controller hears of a check.
class check_listener {
 public:
  virtual void on_check_result(const update_info& info, int code) = 0;
  virtual void on_check_failure() = 0;

 protected:
  ~check_listener() = default;
};

// One check at a time; every start ends in exactly one call of the listener,
// possibly before start returns.
class version_check {
 public:
  virtual ~version_check() = default;
  // `running_version`: four dot-separated numbers.
  virtual void start(const std::string& running_version) = 0;
};

// The check's time-out timer and its period.
constexpr uintptr_t kCheckTimer = 200;
constexpr uint32_t kCheckTimeoutMs = 10000;

// Section "plexa_update" and its keys.
inline constexpr char kUpdateSection[] = "plexa_update";
inline constexpr char kServerKey[] = "plexa_ferrow_server";
inline constexpr char kPathKey[] = "plexa_ferrow_uri";
inline constexpr char kPortKey[] = "port";
inline constexpr char kAllowPlainHttpKey[] = "allow_plain_http";
// The most a package may unpack to, in MiB (kDefaultUnpackCeilingMib).
inline constexpr char kMaxUnpackKey[] = "max_unpack_mib";

class update_commit_handler : public plugin_client::http_data_handler,
                              public version_check {
 public:
  // Reads the settings; `listener` outlives the handler.
  explicit update_commit_handler(check_listener* listener);
  ~update_commit_handler() override;

  void start(const std::string& running_version) override;

  // The target and path the settings gave.
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_number_; }
  const std::string& path() const { return path_; }

  // http_data_handler
  HRESULT on_timer(uintptr_t timer_id) override;
  void on_error(int32_t code, int32_t detail) override;
  void on_response(const uint8_t* data, uint32_t length) override;

 private:
  void fail();

  check_listener* const listener_;
  std::string host_;
  uint16_t port_number_ = 0;
  std::string path_;
  int32_t highest_build_ = 0;
  update_info info_;  // kept from one check to the next
};

}  // namespace zembra_update
