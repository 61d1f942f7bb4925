// The requests of the web API's command family: each is a vcmd (common/
// vcmd.h) that keeps its request values and its results in fields named
// after their JSON keys, builds its parameters in the order the server
// expects, and reads the reply's DATA.
//
// Parameters. Every value is a JSON string (numbers as decimal text) or an
// array; paths and names are sent as the base-64 of their UTF-8 bytes. Every
// command but getUserInfoById and setDeRuv refuses to build (12) when `uid`
// is 0 or `sid` is empty.
//
// Results. DATA's single values are JSON strings; members read as "int" or
// "int64" must hold a decimal number of that width (json_fields.h), else the
// reply is not understood (11); a missing text member reads as empty.
//
// Thread-safety: a request belongs to the thread that runs it (the frame
// thread).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/cmd/vcmd.h"
#include "engine/web/django_cmd.h"

namespace engine {

struct shared_folder_info {
  std::u16string path;
  uint64_t nsid = 0;
  std::u16string inviter;
  int32_t create_time = 0;
  int32_t invite_count = 0;
};

// One search hit: nine values taken by position from the reply, passed on
// unchanged.
struct search_result_item {
  std::string value0;
  int32_t value1 = 0;
  int32_t value2 = 0;
  std::string value3;
  int64_t value4 = 0;
  int64_t value5 = 0;
  int32_t value6 = 0;
  int32_t value7 = 0;
  std::string value8;
  bool operator==(const search_result_item&) const = default;
};

// A cloud item named by a move, copy or delete.
struct node_ref {
  std::string path;       // server path, UTF-8
  int32_t is_folder = 0;  // 1 folder, 0 file
};

// Requests with an account's identity.
class web_command : public vcmd {
 public:
  uint64_t uid = 0;
  std::string sid;  // the session, lower-case hex

 protected:
  explicit web_command(std::string action) : vcmd(std::move(action)) {}
  // Adds "uid" and "sid"; false when either is missing.
  bool add_identity(nlohmann::ordered_json& para) const;
  void clear_identity();
};

class vcmd_get_shared_list : public web_command {
 public:
  vcmd_get_shared_list() : web_command("getSharedInfoList") {}
  std::vector<shared_folder_info> sharedlist;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_shared_accept : public web_command {
 public:
  vcmd_shared_accept() : web_command("acceptShareGroup") {}
  uint64_t nsid = 0;
  int32_t actiontype = 0;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_shared_invite : public web_command {
 public:
  vcmd_shared_invite() : web_command("createShareGroup") {}
  std::u16string spath;
  std::u16string snote;
  std::vector<std::string> userlist;
  // Results.
  uint64_t nsid = 0;
  std::map<std::string, int32_t> userstatuslist;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_add_cloud_dir : public web_command {
 public:
  vcmd_add_cloud_dir() : web_command("addDir") {}
  std::string path;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_search_node : public web_command {
 public:
  vcmd_search_node() : web_command("search") {}
  std::vector<std::string> keywords;  // ANSI code page
  std::string basePath;
  // Results.
  int32_t totalNum = 0;
  std::vector<search_result_item> fList;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_deruv : public web_command {
 public:
  vcmd_deruv() : web_command("setDeRuv") {}

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_account_details : public vcmd {
 public:
  vcmd_account_details() : vcmd("getUserInfoById") {}
  uint64_t uid = 0;  // the request's; replaced by the reply's
  // Results.
  std::string email;
  std::string phone;
  int32_t emAct = 0;
  int32_t phAct = 0;
  account_package package;
  int32_t expireInfo[2] = {0, 0};
  uint64_t total = 0;
  uint64_t used = 0;
  std::string taobaoNick;

  // The request's "sign": the MD5 (lower-case hex) of t, t's first
  // character, the n/3 characters of t from position n/3, and t's last
  // character, where t is the decimal text of `uid` (n characters).
  static std::string sign_of(uint64_t uid);

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_rename_node : public web_command {
 public:
  vcmd_rename_node() : web_command("rename") {}
  std::string path;  // server path, UTF-8
  int32_t ifDir = -1;
  std::string newName;  // UTF-8

  // The server path after the rename: the parent folder of `path` joined
  // with `newName`, every backslash turned into "/".
  std::string renamed_path() const;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

// Move and copy: the same values, different parameter orders.
class node_transfer_command : public web_command {
 public:
  std::vector<node_ref> srcList;
  std::string dstPath;

 protected:
  using web_command::web_command;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

class vcmd_move_node : public node_transfer_command {
 public:
  vcmd_move_node() : node_transfer_command("move") {}

 protected:
  int build_para(nlohmann::ordered_json& para) override;
};

class vcmd_copy_node : public node_transfer_command {
 public:
  vcmd_copy_node() : node_transfer_command("copy") {}

 protected:
  int build_para(nlohmann::ordered_json& para) override;
};

class vcmd_delete_node : public web_command {
 public:
  vcmd_delete_node() : web_command("delete") {}
  std::vector<node_ref> fList;

 protected:
  int build_para(nlohmann::ordered_json& para) override;
  int parse_data(const nlohmann::json& data) override;
  void clear_fields() override;
};

// The two commands that travel as an HTTPS GET with their values in the
// query; their request objects only hold the values.
class vcmd_create_share_link : public vcmd {
 public:
  vcmd_create_share_link() : vcmd("createShareLink") {}
  uint64_t uid = 0;
  std::string sessionid;
  std::string PLATFORM;
  uint64_t SHAREID = 0;  // the reply's "shareId" lands here too
  int32_t IFFORCENEW = 0;
  std::string rid;
  std::string email;
  std::u16string PATH;
  // Results.
  std::string link;
  std::vector<std::string> links;  // every link received
  std::string creator;
  uint8_t succ = 0;

 protected:
  int build_para(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json&) override { return 0; }
  void clear_fields() override;
};

class vcmd_send_phone_sms : public vcmd {
 public:
  vcmd_send_phone_sms() : vcmd("sendPhoneSms") {}
  uint64_t uid = 0;
  std::string sid;
  std::string phone;  // UTF-8
  std::string empty_text;
  int32_t caller_number = 0;
  std::string caller_text;
  // Results.
  std::string status;
  std::string message;

 protected:
  int build_para(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json&) override { return kReplyUnreadable; }
  void clear_fields() override;
};

// The base-64 of a UTF-16 text's UTF-8 bytes.
std::string base64_of_utf16(const std::u16string& text);

}  // namespace engine
