// The handlers of the web API's command family: each owns one request object
// (web_commands.h), posts it as a multipart form to "/client1" (search to
// "/handset_search.php") on the web-API server, times it out and reports the
// outcome to the network command object (web_links.h).
//
//   vcmd_rename_node_handler rename(links, host, port);
//   rename.send_request(uid, sid, "/a/b.txt", 0, "c.txt", false);
//   ... later, on the frame thread: links.io->notify_rename_node_success(1)
//
// Every accepted request ends in exactly one notification: the success, or
// the failure with 11 (reply not understood), 12 (refused before sending:
// no account identity, or a request that cannot be built), 13 (no reply
// within the handler's time), 14 (any transport failure, a status outside
// 200-299 included) or the server's non-zero ERRNO. The XP VIP command
// reports both as a tip of the dispatcher. A request that arrives while one
// is under way is ignored (nothing sent, nothing reported); the mark is
// cleared before the outcome is reported, so the receiver may start the next
// request from inside its notification.
//
// Each request opens a connection of its own and the connection is closed at
// its end. The session travels in every request, so the connection is TLS
// unless the settings allow plain HTTP (web_transport.h).
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/asyn_io_frame/http_data_handler.h"
#include "engine/web/web_commands.h"
#include "engine/web/web_links.h"

namespace engine {

class vcmd_handler : public frame_client::http_data_handler {
 public:
  ~vcmd_handler() override;

  // A request is under way.
  bool in_flight() const { return in_flight_; }
  uintptr_t timer_id() const { return timer_id_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  vcmd_handler(const web_links& links,
               std::string host,
               uint16_t port,
               const char* path,
               uintptr_t timer_id);

  // False (nothing happens) while a request is under way; otherwise marks
  // one and resets the request object for the caller to fill.
  bool begin();
  // Builds the body, arms the timer for `timeout_ms` and sends; a request
  // that cannot be built is reported as failure 12 at once.
  void send(uint32_t timeout_ms);

  virtual vcmd& request() = 0;
  virtual void on_success() = 0;
  virtual void on_failure(int32_t code) = 0;

  web_links links_;

 private:
  // Timer killed, connection closed, mark cleared.
  void end();

  const std::string target_host_;
  const uint16_t target_port_;
  const char* const path_;
  const uintptr_t timer_id_;
  bool in_flight_ = false;
};

// A handler with its own request object of type Cmd.
template <class Cmd>
class vcmd_handler_for : public vcmd_handler {
 protected:
  using vcmd_handler::vcmd_handler;
  vcmd& request() override { return cmd_; }
  Cmd cmd_;
};

// Move and copy wait 20 s, times log10 of the number of items beyond ten.
uint32_t move_copy_timeout_ms(size_t items);

// Move and copy: the same arguments.
template <class Cmd>
class node_transfer_handler : public vcmd_handler_for<Cmd> {
 public:
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::vector<node_ref>& sources,
                    const std::string& target) {
    if (!this->begin())
      return;
    this->cmd_.uid = uid;
    this->cmd_.sid = sid;
    this->cmd_.srcList = sources;
    this->cmd_.dstPath = target;
    this->send(move_copy_timeout_ms(sources.size()));
  }

 protected:
  using vcmd_handler_for<Cmd>::vcmd_handler_for;
};

class vcmd_get_shared_list_handler
    : public vcmd_handler_for<vcmd_get_shared_list> {
 public:
  vcmd_get_shared_list_handler(const web_links& links,
                               const std::string& host,
                               uint16_t port)
      : vcmd_handler_for<vcmd_get_shared_list>(links,
                                               host,
                                               port,
                                               "/client1",
                                               121) {}
  void send_request(uint64_t uid, const std::string& sid);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_shared_accept_handler : public vcmd_handler_for<vcmd_shared_accept> {
 public:
  vcmd_shared_accept_handler(const web_links& links,
                             const std::string& host,
                             uint16_t port)
      : vcmd_handler_for<vcmd_shared_accept>(links,
                                             host,
                                             port,
                                             "/client1",
                                             122) {}
  void send_request(uint64_t uid,
                    const std::string& sid,
                    uint64_t nsid,
                    int32_t actiontype);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_shared_invite_handler : public vcmd_handler_for<vcmd_shared_invite> {
 public:
  vcmd_shared_invite_handler(const web_links& links,
                             const std::string& host,
                             uint16_t port)
      : vcmd_handler_for<vcmd_shared_invite>(links,
                                             host,
                                             port,
                                             "/client1",
                                             123) {}
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::u16string& folder,
                    const std::u16string& note,
                    const std::vector<std::string>& users);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_add_cloud_dir_handler : public vcmd_handler_for<vcmd_add_cloud_dir> {
 public:
  vcmd_add_cloud_dir_handler(const web_links& links,
                             const std::string& host,
                             uint16_t port)
      : vcmd_handler_for<vcmd_add_cloud_dir>(links,
                                             host,
                                             port,
                                             "/client1",
                                             146) {}
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::string& folder);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_search_node_handler : public vcmd_handler_for<vcmd_search_node> {
 public:
  vcmd_search_node_handler(const web_links& links,
                           const std::string& host,
                           uint16_t port)
      : vcmd_handler_for<vcmd_search_node>(links,
                                           host,
                                           port,
                                           "/handset_search.php",
                                           147) {}
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::vector<std::string>& keywords,
                    const std::string& base_path);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_deruv_handler : public vcmd_handler_for<vcmd_deruv> {
 public:
  static constexpr char kTipName[] =
      "DERUV__RESULT_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
  static constexpr int32_t kTipKind = 17;

  vcmd_deruv_handler(const web_links& links,
                     const std::string& host,
                     uint16_t port)
      : vcmd_handler_for<vcmd_deruv>(links, host, port, "/client1", 124) {}
  void send_request(uint64_t uid, const std::string& sid);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_account_details_handler
    : public vcmd_handler_for<vcmd_account_details> {
 public:
  vcmd_account_details_handler(const web_links& links,
                               const std::string& host,
                               uint16_t port)
      : vcmd_handler_for<vcmd_account_details>(links,
                                               host,
                                               port,
                                               "/client1",
                                               124) {}
  void send_request(uint64_t uid);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_rename_node_handler : public vcmd_handler_for<vcmd_rename_node> {
 public:
  vcmd_rename_node_handler(const web_links& links,
                           const std::string& host,
                           uint16_t port)
      : vcmd_handler_for<vcmd_rename_node>(links, host, port, "/client1", 142) {
  }
  // `excluded`: the item lies in a folder excluded from selective sync; the
  // renamed path then stays excluded.
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::string& path,
                    int32_t is_folder,
                    const std::string& new_name,
                    bool excluded);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_move_node_handler : public node_transfer_handler<vcmd_move_node> {
 public:
  vcmd_move_node_handler(const web_links& links,
                         const std::string& host,
                         uint16_t port)
      : node_transfer_handler<vcmd_move_node>(links,
                                              host,
                                              port,
                                              "/client1",
                                              141) {}

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_delete_node_handler : public vcmd_handler_for<vcmd_delete_node> {
 public:
  vcmd_delete_node_handler(const web_links& links,
                           const std::string& host,
                           uint16_t port)
      : vcmd_handler_for<vcmd_delete_node>(links, host, port, "/client1", 143) {
  }
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::vector<node_ref>& sources);

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

class vcmd_copy_node_handler : public node_transfer_handler<vcmd_copy_node> {
 public:
  vcmd_copy_node_handler(const web_links& links,
                         const std::string& host,
                         uint16_t port)
      : node_transfer_handler<vcmd_copy_node>(links,
                                              host,
                                              port,
                                              "/client1",
                                              144) {}

 private:
  void on_success() override;
  void on_failure(int32_t code) override;
};

}  // namespace engine
