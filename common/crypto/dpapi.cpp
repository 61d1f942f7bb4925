/*
 * Forwards both calls to the platform's per-user secret layer and returns its result unchanged,
 * keeping no state here.
 */
#include "common/crypto/dpapi.h"

#include "platform/secret/user_secret.h"

bool dpapi_protect(const std::string& plain, std::string& sealed) {
  return platform::protect_for_user(plain, &sealed);
}

bool dpapi_unprotect(const std::string& sealed, std::string& plain) {
  return platform::unprotect_for_user(sealed, &plain);
}
