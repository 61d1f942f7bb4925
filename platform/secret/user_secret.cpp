/*
 * Encrypts strings for the current user with AES-256-GCM under a random key kept in the user's
 * configuration folder. A sealed string is a 5-byte header, a 12-byte nonce, a 16-byte tag and
 * then the ciphertext, which is as long as the plain text. protect_for_user creates the key file
 * when it is missing, while unprotect_for_user only reads it, because a new key could not open
 * older data. Both get the key through user_key and wipe their copy when the cipher work is done.
 */
#include "platform/secret/user_secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fs/folders.h"
#include "platform/log/log.h"

namespace platform {
namespace {

constexpr char kMagic[4] = {'Z', 'S', 'E', 'C'};
// Written into each sealed string and compared on opening, so changing it makes existing sealed
// strings unreadable.
constexpr unsigned char kVersion = 1;
constexpr size_t kHeaderSize = sizeof(kMagic) + 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr const char kKeyFolder[] = "Zembra Network/Zembra";
constexpr const char kKeyFile[] = "user_secret.key";

using key_bytes = std::array<unsigned char, kKeySize>;

struct cipher_ctx_free {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

std::string config_home() {
  return known_folder_path(known_folder::app_data);
}

// Reads the key; fails for anything but a regular 32-byte file of this user
// that no one else may read or write.
enum class key_read { ok, missing, bad };
key_read read_key(const std::string& path, key_bytes* key) {
  // O_NOFOLLOW makes a symbolic link at the final name fail with an error other than ENOENT, so it
  // counts as bad and not as missing.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? key_read::missing : key_read::bad;
  struct stat st;
  key_read result = key_read::bad;
  // The checks use the open descriptor, so they concern the very file that is read. The mask
  // refuses any group or other permission: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and
  // fails.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize)) {
    size_t got = 0;
    // read may deliver fewer bytes than asked. An error or an early end of file leaves got short,
    // and the result stays bad.
    while (got < kKeySize) {
      ssize_t n = read(fd, key->data() + got, kKeySize - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    if (got == kKeySize)
      result = key_read::ok;
  } else {
    ZLOG_ERROR("user key file refused (type, owner, mode or size): " + path);
  }
  close(fd);
  return result;
}

// Writes a fresh key beside the final name and links it into place, so a
// reader never sees a partial key and a racing process keeps the first one.
bool create_key(const std::string& folder, const std::string& path) {
  key_bytes key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return false;
  // The temporary file lies in the same folder because a hard link cannot cross file systems.
  std::string tmp = folder + "/.user_secret.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  // fchmod is not subject to the umask, so the mode is one that read_key accepts.
  bool ok = fchmod(fd, 0600) == 0;
  size_t put = 0;
  while (ok && put < key.size()) {
    ssize_t n = write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ok = false;
    else
      put += static_cast<size_t>(n);
  }
  // Flushed before the link is made, so the final name is not given to a key whose bytes were
  // never pushed to disk.
  ok = ok && fsync(fd) == 0;
  close(fd);
  // Unlike rename, link never replaces an existing file. EEXIST counts as success because another
  // process's key is then in place and user_key reads that one.
  if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    ok = false;
  // Removes only the temporary name; after a successful link the file lives on under the final
  // one.
  unlink(tmp.c_str());
  OPENSSL_cleanse(key.data(), key.size());
  return ok;
}

bool user_key(bool create, key_bytes* key) {
  std::string home = config_home();
  if (home.empty())
    return false;
  std::string folder = home + "/" + kKeyFolder;
  std::string path = folder + "/" + kKeyFile;
  key_read r = read_key(path, key);
  // Only a missing file leads to creation. A bad one is left as it is, since replacing it could
  // make everything sealed under it unreadable.
  if (r == key_read::missing && create) {
    if (!make_dir_chain(folder) || !create_key(folder, path))
      return false;
    // Read back from disk because the key in place may be the one of a racing process, not the one
    // just generated.
    r = read_key(path, key);
  }
  return r == key_read::ok;
}

}  // namespace

std::string user_secret_key_path() {
  std::string home = config_home();
  if (home.empty())
    return {};
  return home + "/" + kKeyFolder + "/" + kKeyFile;
}

bool protect_for_user(std::string_view plain, std::string* sealed) {
  sealed->clear();
  key_bytes key;
  if (!user_key(true, &key))
    return false;
  unsigned char nonce[kNonceSize];
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  // For 10 bytes of plain text this is 5 + 12 + 16 + 10 = 43 bytes.
  std::string out(kHeaderSize + kNonceSize + kTagSize + plain.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, kMagic, sizeof(kMagic));
  o[sizeof(kMagic)] = kVersion;
  int len = 0;
  // The order matters: cipher first, then nonce length, then key and nonce. The final update has
  // no output buffer, which feeds the header in as authenticated but unencrypted data, so an
  // altered header fails on opening.
  bool ok =
      ctx && RAND_bytes(nonce, sizeof(nonce)) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr,
                         nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize,
                          nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, o, kHeaderSize) == 1;
  unsigned char* ct = o + kHeaderSize + kNonceSize + kTagSize;
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), ct, &len,
                           reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1 &&
         static_cast<size_t>(len) == plain.size();
  }
  // The tag exists only after the final step. That step writes no bytes in GCM, so pointing it at
  // the end of the ciphertext does not overrun the string.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + plain.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                           o + kHeaderSize + kNonceSize) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok)
    return false;
  // The nonce is not secret, and opening needs it. It is drawn afresh for each call, because
  // repeating one under the same key breaks GCM.
  std::memcpy(o + kHeaderSize, nonce, kNonceSize);
  *sealed = std::move(out);
  return true;
}

bool unprotect_for_user(std::string_view sealed, std::string* plain) {
  plain->clear();
  constexpr size_t kMin = kHeaderSize + kNonceSize + kTagSize;
  // The length test comes first so that the magic and version reads stay in range. The minimum of
  // 33 bytes is a sealed empty string.
  if (sealed.size() < kMin ||
      std::memcmp(sealed.data(), kMagic, sizeof(kMagic)) != 0 ||
      static_cast<unsigned char>(sealed[sizeof(kMagic)]) != kVersion) {
    return false;
  }
  key_bytes key;
  if (!user_key(false, &key))
    return false;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  size_t ct_size = sealed.size() - kMin;
  std::string out(ct_size, '\0');
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag buffer is passed as non-const by OpenSSL's signature only.
  unsigned char tag[kTagSize];
  std::memcpy(tag, in + kHeaderSize + kNonceSize, kTagSize);
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr,
                               nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize,
                                nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                               in + kHeaderSize) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, kHeaderSize) == 1;
  if (ok && ct_size > 0) {
    // These bytes are not yet authenticated, so they stay in the local string until the tag has
    // been checked.
    ok = EVP_DecryptUpdate(ctx.get(),
                           reinterpret_cast<unsigned char*>(out.data()), &len,
                           in + kMin, static_cast<int>(ct_size)) == 1;
  }
  unsigned char final_block[16];
  // The expected tag must be set before the final step, which does the comparison and fails on a
  // mismatch.
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) ==
           1 &&
       EVP_DecryptFinal_ex(ctx.get(), final_block, &len) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    // Wipes text that was decrypted but failed authentication; the caller's string stays empty.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  *plain = std::move(out);
  return true;
}

}  // namespace platform
