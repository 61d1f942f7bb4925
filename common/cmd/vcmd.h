// vcmd: the base of the engine's web-API commands (shares, folders, search,
// rename, move, delete, account details, ...).
//
// A command turns itself into one request text
//   {"ACTION": <action name>, "PARA": <parameter object>}
// (UTF-8; texts the subclass puts in the parameters are in the ANSI code
// page) and reads one reply text
//   {"ERRNO": "<decimal integer>", "DATA": <object, when ERRNO is "0">}.
// The parameters go out in the order the subclass adds them. A reply whose
// ERRNO is "0" without a "DATA" object hands the subclass an empty object:
// commands that read nothing from it succeed, the others find their members
// missing.
//
// Result codes of encode() and decode(): 0 success; 11 the reply could not be
// read (or the subclass found the data lacking); 12 the request could not be
// built; anything else is the server's non-zero ERRNO as it came. Neither call
// lets an exception out. A module whose callers tell these two failures apart
// by other numbers names its own pair at construction (the cloud statistics
// plugin's commands use 101 and 102).
//
// Subclasses fill an nlohmann::ordered_json object and read an
// nlohmann::json object; they include
// <nlohmann/json.hpp> in their own sources (this header only declares it).
//
// Thread-safety: a command belongs to the thread that runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

class vcmd {
 public:
  static constexpr int kReplyUnreadable = 11;
  static constexpr int kRequestUnbuildable = 12;

  explicit vcmd(std::string action,
                int reply_unreadable = kReplyUnreadable,
                int request_unbuildable = kRequestUnbuildable);
  vcmd(const vcmd&) = delete;
  vcmd& operator=(const vcmd&) = delete;

  // Writes the request into `out` (replaced): 0, or 12 when the parameters
  // cannot be built or written (`out` is then left as it was).
  int encode(std::string& out);
  // Reads the reply. `error` receives ERRNO whenever it could be read.
  int decode(const std::string& reply, int32_t& error);
  // Clears the error number, the data and parameter objects, then the
  // subclass's own fields.
  void reset();

  const std::string& action() const { return action_; }
  int32_t error_number() const { return error_; }
  const nlohmann::ordered_json& params() const { return *params_; }
  const nlohmann::json& data() const { return *data_; }
  // The codes this command answers for an unreadable reply and an
  // unbuildable request.
  int reply_unreadable_code() const { return reply_unreadable_; }
  int request_unbuildable_code() const { return request_unbuildable_; }

 protected:
  // For a subclass that reads its reply in a form of its own.
  void set_error_number(int32_t error) { error_ = error; }

  // Fills `para` from the subclass's fields: 0, or non-zero when a required
  // field is missing or empty.
  virtual int build_para(nlohmann::ordered_json& para) = 0;
  // Reads the subclass's result fields from `data`: 0, or non-zero when it
  // lacks what is needed.
  virtual int parse_data(const nlohmann::json& data) = 0;
  // Clears the subclass's own fields.
  virtual void clear_fields() = 0;

 public:
  virtual ~vcmd();

 private:
  std::string action_;
  const int reply_unreadable_;
  const int request_unbuildable_;
  std::unique_ptr<nlohmann::ordered_json> params_;  // sent as "PARA"
  int32_t error_ = 0;
  std::unique_ptr<nlohmann::json> data_;  // the reply's "DATA"
};
