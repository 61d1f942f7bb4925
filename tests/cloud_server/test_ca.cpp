/*
 * Loads or creates a self-signed CA in a directory, issues a server certificate from it, and
 * builds an OpenSSL server context over the resulting files. prepare_test_ca has to succeed first:
 * it fills in the paths that make_server_context then reads back from disk, so the two share state
 * through files and not through memory. Both certificates come from make_cert, which produces a CA
 * or a server certificate depending on whether it is given an issuer.
 */
#include "tests/cloud_server/test_ca.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/fs/whole_file.h"

namespace cloud {
namespace {

struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct x509_free {
  void operator()(X509* p) const { X509_free(p); }
};
struct bio_free {
  void operator()(BIO* p) const { BIO_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;
using bio_ptr = std::unique_ptr<BIO, bio_free>;

// Reports the earliest entry of the OpenSSL error queue and drops the rest, so that a later
// failure does not show a stale one. With an empty queue the result is just `what`.
std::string openssl_error(const char* what) {
  std::string out = what;
  unsigned long e = ERR_get_error();
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  ERR_clear_error();
  return out;
}

bool is_dns_name(const std::string& s) {
  if (s.empty() || s.size() > 253)
    return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok)
      return false;
  }
  return s.front() != '.' && s.front() != '-';
}

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

template <typename Write>
std::string to_pem(Write write) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get()))
    return {};
  // The BIO owns the bytes behind `data`, so they are copied before it goes out of scope. Callers
  // take an empty string as failure.
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

template <typename T, typename Read>
T* from_pem_file(const std::string& path, Read read) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return nullptr;
  T* out = read(f);
  std::fclose(f);
  return out;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext)
    return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Without an issuer the certificate is signed with its own `key` and `alt_names` is ignored; with
// one, the issuer's key must be passed too. Order counts: the public key is set before the
// extension that hashes it, and the signature comes last because it covers all the other fields.
x509_ptr make_cert(EVP_PKEY* key,
                   const char* common_name,
                   X509* issuer,
                   EVP_PKEY* issuer_key,
                   const std::string& alt_names,
                   long days) {
  x509_ptr cert(X509_new());
  if (!cert)
    return nullptr;
  X509* x = cert.get();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  BIGNUM* serial = BN_new();
  // At most 127 random bits keep the serial from being negative, fit it in 16 bytes and make a
  // repeat improbable.
  bool ok = serial &&
            BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x));
  BN_free(serial);
  if (!ok)
    return nullptr;
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), days * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(
      name, "O", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>("test cloud"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  if (!issuer) {
    ok = add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_ext(x, signer, NID_subject_key_identifier, "hash");
  } else {
    // `keyid:always` takes the issuer's subject key identifier, so issuing fails under a CA
    // without one; the branch above adds it.
    ok = add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_ext(x, signer, NID_key_usage, "critical,digitalSignature") &&
         add_ext(x, signer, NID_ext_key_usage, "serverAuth") &&
         add_ext(x, signer, NID_subject_key_identifier, "hash") &&
         add_ext(x, signer, NID_authority_key_identifier, "keyid:always") &&
         add_ext(x, signer, NID_subject_alt_name, alt_names.c_str());
  }
  if (!ok || X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) == 0)
    return nullptr;
  return cert;
}

}  // namespace

bool prepare_test_ca(const std::string& tls_dir,
                     const std::vector<std::string>& host_names,
                     tls_files& out,
                     std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  std::string alt = "IP:127.0.0.1,DNS:localhost";
  for (const auto& h : host_names) {
    if (h == "127.0.0.1" || h == "localhost")
      continue;
    // The address test goes first, since digits and dots also pass is_dns_name and would become a
    // DNS entry.
    if (is_ipv4(h))
      alt += ",IP:" + h;
    else if (is_dns_name(h))
      alt += ",DNS:" + h;
    else
      return fail("not a host name: " + h);
  }

  ::mkdir(tls_dir.c_str(), 0700);
  out.ca_cert = tls_dir + "/ca.pem";
  const std::string ca_key_path = tls_dir + "/ca.key";
  out.server_cert = tls_dir + "/server.pem";
  out.server_key = tls_dir + "/server.key";

  pkey_ptr ca_key(from_pem_file<EVP_PKEY>(ca_key_path, [](FILE* f) {
    return PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  }));
  x509_ptr ca_cert(from_pem_file<X509>(out.ca_cert, [](FILE* f) {
    return PEM_read_X509(f, nullptr, nullptr, nullptr);
  }));
  // The stored CA is reused if both files parse and the key matches the certificate. Otherwise
  // both are replaced, and clients have to trust the new ca.pem.
  if (!ca_key || !ca_cert ||
      X509_check_private_key(ca_cert.get(), ca_key.get()) != 1) {
    ERR_clear_error();
    ca_key.reset(EVP_EC_gen("P-256"));
    if (!ca_key)
      return fail(openssl_error("CA key"));
    ca_cert =
        make_cert(ca_key.get(), "test cloud CA", nullptr, nullptr, {}, 3650);
    if (!ca_cert)
      return fail(openssl_error("CA certificate"));
    std::string key_pem = to_pem([&](BIO* b) {
      return PEM_write_bio_PrivateKey(b, ca_key.get(), nullptr, nullptr, 0,
                                      nullptr, nullptr) == 1;
    });
    std::string cert_pem = to_pem(
        [&](BIO* b) { return PEM_write_bio_X509(b, ca_cert.get()) == 1; });
    // The key is written first. If the run stops between the two writes, the next start finds a
    // missing or mismatched certificate and makes a new pair.
    if (key_pem.empty() || cert_pem.empty() ||
        !platform::write_file_atomic(ca_key_path, key_pem, 0600) ||
        !platform::write_file_atomic(out.ca_cert, cert_pem, 0644))
      return fail("cannot write the CA into " + tls_dir);
  }

  pkey_ptr key(EVP_EC_gen("P-256"));
  if (!key)
    return fail(openssl_error("server key"));
  x509_ptr cert =
      make_cert(key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), alt, 825);
  if (!cert)
    return fail(openssl_error("server certificate"));
  std::string key_pem = to_pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr,
                                    nullptr) == 1;
  });
  std::string cert_pem =
      to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  if (key_pem.empty() || cert_pem.empty() ||
      !platform::write_file_atomic(out.server_key, key_pem, 0600) ||
      !platform::write_file_atomic(out.server_cert, cert_pem, 0644))
    return fail("cannot write the server certificate into " + tls_dir);
  return true;
}

SSL_CTX* make_server_context(const tls_files& files, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_file(ctx, files.server_cert.c_str(),
                                   SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.server_key.c_str(),
                                  SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    if (error)
      *error = openssl_error("TLS server context");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Uploads of megabytes come in records of 16 KiB: reading ahead takes
  // many records per system call instead of two calls for each.
  SSL_CTX_set_read_ahead(ctx, 1);
  // A full record slightly exceeds 16 KiB with its header and tag, so 262144 bytes hold about 15.
  // Data may therefore wait in OpenSSL's buffer while the socket itself polls as idle.
  SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
  return ctx;
}

}  // namespace cloud
