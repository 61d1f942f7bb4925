// The test cloud's own certificate authority and server certificate.
//
// The CA (DIR/tls/ca.pem and its key) is made on the first start and kept, so
// that a client test that trusts it keeps trusting the server across
// restarts. The server certificate is issued anew at every start for
// 127.0.0.1, localhost and the configured host names. Keys are written with
// mode 0600.

#pragma once

#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace cloud {

struct tls_files {
  std::string ca_cert;      // PEM, for clients to trust
  std::string server_cert;  // PEM
  std::string server_key;   // PEM, 0600
};

// Makes sure `tls_dir` holds the CA and a fresh server certificate. False with
// the reason on failure (a host name that is neither an IPv4 literal nor a DNS
// name is refused).
bool prepare_test_ca(const std::string& tls_dir,
                     const std::vector<std::string>& host_names,
                     tls_files& out,
                     std::string* error);

// A TLS 1.2+ server context over the files; null with the reason on failure.
// The caller frees it with SSL_CTX_free.
SSL_CTX* make_server_context(const tls_files& files, std::string* error);

}  // namespace cloud
