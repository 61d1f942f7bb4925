/*
 * Keeps one process-wide key behind a mutex and turns it, with a parsed request, into a hex HMAC.
 * Signing and checking both go through lan_request_signature(), so two machines agree exactly when
 * they hold the same key and read the same fields. The path signer parses its own path the way a
 * received request is parsed, which ties the signature to the values the server will see.
 */
#include "engine/lan/lan_request_key.h"

#include <mutex>
#include <utility>

#include "common/crypto/hmac.h"

namespace engine {

namespace {

// A function-local static is built on first use, so the lock exists even for a caller that runs
// during static initialisation.
std::mutex& key_lock() {
  static std::mutex lock;
  return lock;
}

std::string& key_store() {
  static std::string key;
  return key;
}

std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

void set_lan_account_key(std::string key) {
  std::lock_guard<std::mutex> hold(key_lock());
  key_store() = std::move(key);
}

// Returns a copy made under the lock, so a key set later does not change a string the caller
// already holds.
std::string lan_account_key() {
  std::lock_guard<std::mutex> hold(key_lock());
  return key_store();
}

std::string lan_request_signature(std::string_view key,
                                  const lan_block_request& request) {
  if (key.empty())
    return std::string();
  std::string message = "zembra-lan-request/2\n";
  // A userid of 7 adds "1:7\n" and an empty chunkcid adds "0:\n". The order of the list is part of
  // the signed text, so changing it invalidates the signatures of machines that keep the old
  // order.
  for (const std::string& field :
       {std::string(request.kind == lan_block_request::kChunk ? "chunkcid"
                                                               : "gcid2"),
        request.gcid, request.chunkcid, std::to_string(request.userid),
        std::to_string(request.nsid)})
    message += std::to_string(field.size()) + ":" + field + "\n";
  return hex_of(hmac_sha256(key, message));
}

bool lan_request_signed(const lan_block_request& request,
                        std::string_view key) {
  // The signature under an empty key is "", which would equal the missing signature of an unsigned
  // request; both are refused before the comparison.
  if (key.empty() || request.signature.empty())
    return false;
  return equal_in_constant_time(request.signature,
                                lan_request_signature(key, request));
}

bool sign_lan_path(std::string* path, std::string_view key) {
  if (key.empty())
    return false;
  lan_block_request request;
  // A space would end the target early in the request line, so the parsed request would differ
  // from the path being signed.
  if (path->empty() || (*path)[0] != '/' ||
      path->find(' ') != std::string::npos ||
      !lan_block_request::parse("GET " + *path + " HTTP/1.1\r\n\r\n",
                                &request))
    return false;
  *path += std::string("&") + kLanSignatureName + "=" +
           lan_request_signature(key, request);
  return true;
}

}  // namespace engine
