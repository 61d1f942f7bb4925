// The TLS client's credentials: one OpenSSL context per (extra CA file,
// target host), made on the first handshake to that host and kept until the
// module's statics go, and the last session the host gave, offered again by
// the next socket to the same host so that it can resume.
//
// Every context is a client of TLS 1.2 or later with OpenSSL's default
// ciphers, trusts the system's CA store plus the extra CA file the frame's
// settings name ("ssl"/"ca_file"), and verifies the server's chain; the host
// name (or IP address) is checked per connection (tls_context_new_session),
// names against the certificate's DNS subject-alternative names only.
//
// Thread-safety: any thread; the cache is guarded by its own lock.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

struct ssl_st;

namespace framework {

// The settings key that names the extra CA file (PEM).
inline constexpr char kTlsSettingSection[] = "ssl";
inline constexpr char kTlsSettingCaFile[] = "ca_file";

// A new client session for `host` in the cached context (made on first use),
// with the host check set, SNI sent for names, and the host's last session
// offered for resumption. Throws std::runtime_error
// "SSL handshake: client create credentials error" when no context can be
// made (an unreadable CA file) and std::runtime_error
// "SSL handshake: InitializeSecurityContext error." for an empty host name.
ssl_st* tls_context_new_session(const std::string& ca_file,
                                const std::string& host);

// Contexts made so far in this process.
size_t tls_context_count();

}  // namespace framework
