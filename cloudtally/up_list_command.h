// The upload server list: vcmd_get_up_list (the decoded reply) and
// vcmd_get_up_list_handler (one GET "/pc?get_up_list" on the frame thread,
// with a time-out of its own).
//
// Reply: {"ERRNO":"0","DATA":{"ifSwitch":"1","upList":[["0","host"],...]}}.
// "ifSwitch" is read as a text whose leading number (as atoi reads it)
// becomes if_switch; absent, empty or of another type it leaves 0. Each item
// of "upList" must be an array whose first element is a kind written as a
// whole decimal integer (optional sign, 32 bits); its second element is the
// host (absent or not a text: empty). A later item with the same host
// replaces an earlier one. An item that is not an array, or a kind that is
// not such a number, makes the whole reply undecodable (101).
//
// Results go to the handler's receiver (the upload server statistics):
// OnUpList with the decoded command, or OnUpListError with 101 (undecodable),
// 103 (time-out after 30000 ms or a receive failure), 104 (any other failure
// of the transport) or the server's non-zero ERRNO. The receiver must not
// destroy the handler from inside either call.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cloudtally/list_fetch.h"
#include "common/cmd/vcmd.h"

namespace cloudtally {

struct up_list_entry {
  int32_t kind = 0;
  std::string host;
};

class vcmd_get_up_list : public vcmd {
 public:
  vcmd_get_up_list();

  // Reads "ifSwitch" and "upList" of the reply's "DATA": 0, or 101.
  int DecodeData(const nlohmann::json& data);

  int32_t if_switch = 0;
  std::map<std::string, up_list_entry> up_list;  // by host

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override {
    return DecodeData(data);
  }
  // Empties up_list.
  void clear_fields() override { up_list.clear(); }
};

class up_list_receiver {
 public:
  virtual void OnUpList(vcmd_get_up_list* command) = 0;
  virtual void OnUpListError(int32_t code) = 0;

 protected:
  ~up_list_receiver() = default;
};

class vcmd_get_up_list_handler : public list_fetch {
 public:
  static constexpr uintptr_t kTimeoutTimer = 188112;

  // `receiver` is not owned.
  vcmd_get_up_list_handler(std::string host,
                           uint16_t port,
                           up_list_receiver* receiver);
  ~vcmd_get_up_list_handler() override;

  // Sends the request (once, right after construction).
  void start();
  const vcmd_get_up_list& command() const { return command_; }

 private:
  void on_body(const std::string& body) override;
  void on_failure(int32_t code) override;

  up_list_receiver* const receiver_;
  vcmd_get_up_list command_;
};

}  // namespace cloudtally
