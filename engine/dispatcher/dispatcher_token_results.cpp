/*
 * Translates the account requests' outcomes into calls on the sync dispatcher. Successful replies
 * are reduced to their two tokens by tokens_of, failed ones are passed on whole, and tip texts are
 * widened to UTF-16. Each method picks its target through dispatcher().
 */
#include "engine/dispatcher/dispatcher_token_results.h"

#include <utility>

#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/web/access_token_handlers.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// A null reply gives a record without tokens, not a null pointer, so the dispatcher receives an
// object either way.
std::unique_ptr<access_token_record> tokens_of(const Access_Token_Info* info) {
  auto record = std::make_unique<access_token_record>();
  if (info) {
    record->access_token = info->access_token;
    record->refresh_token = info->refresh_token;
  }
  return record;
}

}  // namespace

sync_dispatcher* dispatcher_token_results::dispatcher() const {
  return dispatcher_ ? dispatcher_ : sync_dispatcher::GetInstance();
}

void dispatcher_token_results::notify_apply_token_success(
    std::unique_ptr<Access_Token_Info> info) {
  dispatcher()->apply_access_token(tokens_of(info.get()));
}

// The account id travels as two 32-bit halves, low half first: 0x0000000500000007 is passed as 7,
// then 5.
void dispatcher_token_results::notify_verify_account_success(
    std::unique_ptr<Access_Token_Info> info,
    uint64_t account_id,
    uint8_t) {
  // A granted verification always adjusts with mode 1; the request's own
  // mode matters only to the failures the client is told about.
  dispatcher()->notify_verify_account_result(
      tokens_of(info.get()), static_cast<uint32_t>(account_id),
      static_cast<uint32_t>(account_id >> 32), 1);
}

// Ownership of the reply moves on with the call.
void dispatcher_token_results::notify_verify_account_failed(
    int32_t kind,
    std::unique_ptr<Access_Token_Info> info,
    uint8_t mode) {
  dispatcher()->notify_verify_account_result(kind, std::move(info), mode);
}

void dispatcher_token_results::PostATipAsync(int32_t kind,
                                             const std::string& name,
                                             const std::string& text) {
  dispatcher()->PostATipAsync(kind, platform::utf8_to_utf16(name),
                              platform::utf8_to_utf16(text));
}

}  // namespace engine
