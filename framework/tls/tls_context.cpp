#include "framework/tls/tls_context.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

namespace framework {

namespace {

struct credentials {
  SSL_CTX* context = nullptr;
  SSL_SESSION* last_session = nullptr;  // one reference
};

std::mutex g_lock;
int g_index = -1;       // ex-data slot of the context: its cache entry
bool g_closed = false;  // the cache has been freed; guarded by g_lock

// One entry per (CA file, host); entries stay until the module's statics go,
// when every context and session is freed so that an unloaded module leaves
// no OpenSSL objects behind. A socket still holding a session keeps its
// context alive through OpenSSL's own reference; its context's ex-data is
// cleared first, so a late session callback finds no entry.
class credentials_cache {
 public:
  credentials_cache() {
    // OpenSSL's own clean-up at exit must come after ours.
    OPENSSL_init_ssl(0, nullptr);
  }
  ~credentials_cache() {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& [key, entry] : entries) {
      if (entry.last_session)
        SSL_SESSION_free(entry.last_session);
      if (entry.context) {
        SSL_CTX_set_ex_data(entry.context, g_index, nullptr);
        SSL_CTX_free(entry.context);
      }
    }
    entries.clear();
    g_closed = true;
  }

  std::map<std::string, credentials> entries;  // guarded by g_lock
};

credentials_cache& cache() {
  static credentials_cache instance;
  return instance;
}

// TLS 1.3 hands out sessions after the handshake: keep the newest one.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  std::lock_guard<std::mutex> g(g_lock);
  auto* entry = static_cast<credentials*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), g_index));
  if (!entry)
    return 0;
  if (entry->last_session)
    SSL_SESSION_free(entry->last_session);
  entry->last_session = session;
  return 1;  // the reference is ours now
}

SSL_CTX* make_context(const std::string& ca_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx)
    return nullptr;
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_default_verify_paths(ctx) == 1;
  if (ok && !ca_file.empty())
    ok = SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(
      ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

ssl_st* tls_context_new_session(const std::string& ca_file,
                                const std::string& host) {
  if (host.empty() || host.find('\0') != std::string::npos)
    throw std::runtime_error("SSL handshake: InitializeSecurityContext error.");
  credentials_cache& cached = cache();
  std::lock_guard<std::mutex> g(g_lock);
  if (g_closed)
    throw std::runtime_error("SSL handshake: client create credentials error");
  if (g_index < 0)
    g_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  credentials& entry = cached.entries[ca_file + '\n' + host];
  if (!entry.context) {
    entry.context = make_context(ca_file);
    if (!entry.context)
      throw std::runtime_error(
          "SSL handshake: client create credentials error");
    SSL_CTX_set_ex_data(entry.context, g_index, &entry);
  }
  SSL* ssl = SSL_new(entry.context);
  if (!ssl)
    throw std::runtime_error("SSL handshake: InitializeSecurityContext error.");
  bool ok;
  if (is_ip_literal(host)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    // Names are matched against the certificate's DNS names only: a subject
    // common name is free text, never a checked host name.
    ok = SSL_set1_host(ssl, host.c_str()) == 1 &&
         SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  }
  if (ok && entry.last_session)
    ok = SSL_set_session(ssl, entry.last_session) == 1;
  if (!ok) {
    SSL_free(ssl);
    throw std::runtime_error("SSL handshake: InitializeSecurityContext error.");
  }
  return ssl;
}

size_t tls_context_count() {
  std::lock_guard<std::mutex> g(g_lock);
  size_t n = 0;
  for (auto& [key, entry] : cache().entries)
    n += entry.context ? 1 : 0;
  return n;
}

}  // namespace framework
