// The per-user protection calls the stores use for secrets kept at rest
// (engine preferences "ua" and "upsec", and the like), over the platform's
// per-user secret layer (platform/secret/user_secret.h).
#pragma once

#include <string>

// Seals `plain` for the current user into `sealed`. False when that fails;
// `sealed` is then empty.
bool dpapi_protect(const std::string& plain, std::string& sealed);

// Opens a value sealed by dpapi_protect(). False, with `plain` empty, when the
// value does not open: it is then to be treated as absent, never as text.
bool dpapi_unprotect(const std::string& sealed, std::string& plain);
