// Test helpers for the TLS and SOCKS sockets: a CA and server certificates
// made in memory, a TLS server on 127.0.0.1 run on its own thread with
// blocking sockets, and a settings service that names the CA file.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "framework/core/frame_settings.h"
#include "framework/sockets/socket_test_util.h"
#include "interfaces/surfload.h"

namespace framework {

namespace tls_test {

struct key_and_cert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~key_and_cert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext =
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value));
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn` signed by `issuer` (self-signed when null); `san`
// is the subjectAltName ("IP:127.0.0.1", "DNS:other.test") or empty for a CA.
inline void make_cert(key_and_cert& out,
                      const char* cn,
                      const char* san,
                      key_and_cert* issuer,
                      long serial) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1,
                             0);
  X509* signer = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(out.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(out.cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(out.cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.cert, signer, NID_subject_alt_name, san);
    add_ext(out.cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
}

// A test CA whose certificate lies in a PEM file in a temporary folder.
class test_ca {
 public:
  test_ca() {
    make_cert(ca_, "Zembra Test CA", "", nullptr, 1);
    static std::atomic<int> n{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tls_test_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "ca.pem").string();
    FILE* f = std::fopen(file_.c_str(), "w");
    PEM_write_X509(f, ca_.cert);
    std::fclose(f);
  }
  ~test_ca() { std::filesystem::remove_all(dir_); }
  const std::string& file() const { return file_; }
  // A server context whose certificate carries `san` and the common name
  // `cn`.
  SSL_CTX* server_context(const char* san, const char* cn = "server") {
    key_and_cert leaf;
    make_cert(leaf, cn, san, &ca_, ++serial_);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, leaf.cert);
    SSL_CTX_use_PrivateKey(ctx, leaf.key);
    return ctx;
  }

 private:
  key_and_cert ca_;
  std::filesystem::path dir_;
  std::string file_;
  long serial_ = 1;
};

// Blocking helpers for a server script.
inline bool ssl_read_exactly(SSL* ssl, std::string& out, size_t n) {
  out.clear();
  char buffer[16384];
  while (out.size() < n) {
    int r =
        SSL_read(ssl, buffer,
                 static_cast<int>(std::min(sizeof(buffer), n - out.size())));
    if (r <= 0)
      return false;
    out.append(buffer, static_cast<size_t>(r));
  }
  return true;
}

// A TLS server on 127.0.0.1 that serves `connections` connections one after
// another on its own thread: an optional plain-text prologue on the raw
// socket, the TLS accept, then the script. Every socket has a 10 s receive
// time-out, so a stuck test ends.
class tls_server {
 public:
  using prologue_fn = std::function<void(int fd)>;
  using script_fn = std::function<void(SSL* ssl, int index)>;

  tls_server(SSL_CTX* ctx,
             int connections,
             script_fn script,
             prologue_fn prologue = nullptr)
      : ctx_(ctx) {
    thread_ = std::thread([this, connections, script, prologue] {
      for (int i = 0; i < connections; ++i) {
        // Waits at most kWait for the client.
        int fd = listener_.accept_one();
        if (fd < 0)
          return;
        if (prologue)
          prologue(fd);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        int r = SSL_accept(ssl);
        accepted_[i] = r == 1;
        reused_[i] = r == 1 && SSL_session_reused(ssl) == 1;
        if (r == 1 && script)
          script(ssl, i);
        SSL_free(ssl);
        ::close(fd);
      }
    });
  }
  ~tls_server() {
    join();
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return listener_.port; }
  // Valid after join().
  bool accepted(int i) const { return accepted_[i]; }
  bool reused(int i) const { return reused_[i]; }
  void join() {
    if (thread_.joinable())
      thread_.join();
  }

 private:
  SSL_CTX* ctx_;
  socket_test::plain_listener listener_;
  std::thread thread_;
  bool accepted_[4] = {};
  bool reused_[4] = {};
};

}  // namespace tls_test

}  // namespace framework
