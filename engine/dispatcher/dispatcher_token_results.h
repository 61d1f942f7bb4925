// dispatcher_token_results: the sync dispatcher as the account requests'
// receiver (web_links::dispatcher). The token handlers post their outcomes
// to the sync thread, where this object hands them to the dispatcher:
//
//   verification granted   notify_verify_account_result(tokens, account id
//                          halves, 1): the tokens are kept and the merge is
//                          adjusted with the verified account
//   verification failed    notify_verify_account_result(kind, reply, mode):
//                          a captcha fetch or the client's status
//   token granted          apply_access_token (then the sign-in by token)
//   tips                   PostATipAsync
//
// A failed token grant belongs to the sign-in results, which derive from
// this class and supply notify_apply_token_failed.
//
// Thread-safety: sync thread, except PostATipAsync (any thread; it posts).
#pragma once

#include <memory>
#include <string>

#include "engine/web/web_links.h"

namespace engine {

class sync_dispatcher;

class dispatcher_token_results : public dispatcher_results {
 public:
  // Null: the process's dispatcher, looked up at each call.
  explicit dispatcher_token_results(sync_dispatcher* dispatcher = nullptr)
      : dispatcher_(dispatcher) {}
  virtual ~dispatcher_token_results() = default;

  void notify_apply_token_success(
      std::unique_ptr<Access_Token_Info> info) override;
  void notify_verify_account_success(std::unique_ptr<Access_Token_Info> info,
                                     uint64_t account_id,
                                     uint8_t mode) override;
  void notify_verify_account_failed(int32_t kind,
                                    std::unique_ptr<Access_Token_Info> info,
                                    uint8_t mode) override;
  void PostATipAsync(int32_t kind,
                     const std::string& name,
                     const std::string& text) override;

 protected:
  sync_dispatcher* dispatcher() const;

 private:
  sync_dispatcher* const dispatcher_;
};

}  // namespace engine
