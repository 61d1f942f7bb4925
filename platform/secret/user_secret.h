// Per-user protection of small secrets at rest (passwords, tokens, session
// keys kept in settings and databases).
//
// A value is sealed with AES-256-GCM under a random 32-byte key that belongs
// to the current user and lives in a 0600 file of the application's folder in
// the user's configuration folder ($XDG_CONFIG_HOME, default ~/.config). The
// key file is made on first use. A sealed value is
//
//   "ZSEC" (4 bytes) | version 1 (1 byte) | nonce (12) | tag (16) | ciphertext
//
// with the first five bytes also bound into the tag, so that no part of the
// stored form can be changed unnoticed. A value that does not open (another
// user's key, a changed byte, a clear-text leftover) is treated as absent:
// unprotect_for_user() fails and hands out nothing.
//
// Thread-safety: the functions may be called from any thread; the key file is
// created atomically (linked into place), so two processes agree on one key.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Seals `plain` for the current user into `sealed` (replaced). False when the
// user's key cannot be read or made, or the cipher fails; `sealed` is then
// left empty.
bool protect_for_user(std::string_view plain, std::string* sealed);

// Opens a value sealed by protect_for_user() into `plain` (replaced). False,
// with `plain` left empty, when the value is not in the sealed form, was
// changed, or was sealed under another key.
bool unprotect_for_user(std::string_view sealed, std::string* plain);

// Full path of the current user's key file (it may not exist yet).
std::string user_secret_key_path();

}  // namespace platform
