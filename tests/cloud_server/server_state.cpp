/*
 * Stores accounts, issued credentials and LAN keys in three tables over one SQLite connection.
 * open() comes first, since it makes the tables that the other methods query. Methods that touch
 * the database take mutex_ and then run short-lived prepared statements; slow work such as
 * password hashing and random generation is done outside the lock. Credential expiry is judged
 * against now(), the real clock plus an adjustable offset, both when a credential is issued and
 * when it is looked up.
 */
#include "tests/cloud_server/server_state.h"

#include <chrono>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/sqlite_statement.h"

namespace cloud {
namespace {

// The round count is not stored beside the digests, so changing it makes the passwords in an
// existing database stop matching.
constexpr int kPbkdf2Rounds = 10000;

// Returns `n` random bytes, or an empty string when the generator fails; callers that need the
// bytes test the size.
std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                 static_cast<int>(n)) != 1)
    out.clear();
  return out;
}

// Two lower-case digits per byte, high half first: 0x0A becomes "0a". Iterating as unsigned char
// keeps the table index within 0 to 15 for bytes above 0x7F.
std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// PBKDF2 with HMAC-SHA-256. The result is raw bytes, 32 of them to match the SHA-256 output, so it
// is bound and read back as a blob.
std::string password_digest(std::string_view password,
                            const std::string& salt) {
  std::string out(32, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kPbkdf2Rounds, EVP_sha256(),
                    static_cast<int>(out.size()),
                    reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Takes no salt, unlike password_digest(): the same secret must give the same digest, because
// credentials are found by comparing this value in SQL.
std::string secret_digest(std::string_view secret) {
  return sha256_hex(secret);
}

// Reads the current row by position, so the column numbers here must follow the order in
// kAccountColumns.
account_info read_account(const statement& s) {
  account_info a;
  a.user_id = static_cast<uint64_t>(s.integer(0));
  a.name = s.text(1);
  a.email = s.text(2);
  a.phone = s.text(3);
  a.channel = s.text(4);
  a.total_space = static_cast<uint64_t>(s.integer(5));
  return a;
}

// Shared by the queries whose rows go to read_account(); a new column is best added at the end,
// with its read beside the others.
constexpr const char* kAccountColumns =
    "user_id, name, email, phone, channel, total_space";

}  // namespace

server_state::server_state() = default;

// sqlite3_close() accepts null, so a store that was never opened can be destroyed too. Statements
// are locals of the methods, so none is left unfinalised here.
server_state::~server_state() {
  sqlite3_close(db_);
}

// Takes no lock itself: the caller holds mutex_, which is not recursive.
bool server_state::exec(const char* sql, std::string* error) {
  return exec_sql(db_, sql, error);
}

// The tables are created only when absent, which is what keeps the rows of an earlier run. A
// changed column list therefore does not reach a database that already exists.
bool server_state::open(const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  if (!open_private_database(path, &db_, error))
    return false;
  // The test cloud needs no durability against power loss: no fsync per write.
  return exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS accounts ("
      "  user_id INTEGER PRIMARY KEY,"
      "  name TEXT NOT NULL UNIQUE,"
      "  email TEXT NOT NULL DEFAULT '',"
      "  phone TEXT NOT NULL DEFAULT '',"
      "  password_salt BLOB NOT NULL,"
      "  password_digest BLOB NOT NULL,"
      "  channel TEXT NOT NULL DEFAULT '',"
      "  total_space INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS credentials ("
      "  kind TEXT NOT NULL,"
      "  digest TEXT NOT NULL,"
      "  user_id INTEGER NOT NULL,"
      "  created INTEGER NOT NULL,"
      "  expires INTEGER NOT NULL,"
      "  PRIMARY KEY (kind, digest));"
      "CREATE TABLE IF NOT EXISTS lan_keys ("
      "  user_id INTEGER PRIMARY KEY,"
      "  key BLOB NOT NULL);",
      error);
}

uint64_t server_state::add_account(const new_account& account,
                                   std::string* error) {
  if (account.name.empty()) {
    if (error)
      *error = "account name is empty";
    return 0;
  }
  std::string salt = random_bytes(16);
  // Hashed before the lock is taken, so the PBKDF2 rounds do not hold up other requests.
  std::string digest = password_digest(account.password, salt);
  std::lock_guard lock(mutex_);
  // MAX over no rows is NULL, and NULL + 1 is still NULL, so COALESCE falls back to kFirstUserId.
  // With 100001 and 100002 present the next id is 100003.
  statement next(db_, "SELECT COALESCE(MAX(user_id) + 1, ?) FROM accounts");
  next.bind(1, static_cast<int64_t>(kFirstUserId));
  if (next.step() != SQLITE_ROW) {
    if (error)
      *error = sqlite3_errmsg(db_);
    return 0;
  }
  int64_t user_id = next.integer(0);
  // Ends the read before the insert, so that the insert can wait for another connection's write.
  next.reset();
  statement insert(db_,
                   "INSERT INTO accounts (user_id, name, email, phone, "
                   "password_salt, password_digest, channel, total_space) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, user_id)
      .bind(2, account.name)
      .bind(3, account.email)
      .bind(4, account.phone)
      .bind_blob(5, salt)
      .bind_blob(6, digest)
      .bind(7, account.channel)
      .bind(8, static_cast<int64_t>(account.total_space));
  int rc = insert.step();
  // No lookup precedes the insert: the UNIQUE constraint on the name detects a duplicate, which
  // arrives here as SQLITE_CONSTRAINT.
  if (rc != SQLITE_DONE) {
    if (error)
      *error = rc == SQLITE_CONSTRAINT ? "account name is taken"
                                       : sqlite3_errmsg(db_);
    return 0;
  }
  return static_cast<uint64_t>(user_id);
}

std::vector<account_info> server_state::accounts() const {
  std::vector<account_info> out;
  std::lock_guard lock(mutex_);
  // The temporary SQL string lives until the constructor returns, which is enough because SQLite
  // compiles the text during the prepare.
  statement s(db_, (std::string("SELECT ") + kAccountColumns +
                    " FROM accounts ORDER BY user_id")
                       .c_str());
  while (s.step() == SQLITE_ROW)
    out.push_back(read_account(s));
  return out;
}

std::optional<account_info> server_state::find_account(
    std::string_view name) const {
  std::lock_guard lock(mutex_);
  statement s(db_, (std::string("SELECT ") + kAccountColumns +
                    " FROM accounts WHERE name = ?")
                       .c_str());
  s.bind(1, name);
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  return read_account(s);
}

bool server_state::check_password(uint64_t user_id,
                                  std::string_view password) const {
  // Salt and digest are copied out under the lock and the hashing runs after it is released. An
  // unknown user id gives false.
  std::string salt, digest;
  {
    std::lock_guard lock(mutex_);
    statement s(db_,
                "SELECT password_salt, password_digest FROM accounts "
                "WHERE user_id = ?");
    s.bind(1, static_cast<int64_t>(user_id));
    if (s.step() != SQLITE_ROW)
      return false;
    salt = s.text(0);
    digest = s.text(1);
  }
  std::string got = password_digest(password, salt);
  return CRYPTO_memcmp(got.data(), digest.data(), got.size()) == 0 &&
         got.size() == digest.size();
}

std::string server_state::issue_credential(std::string_view kind,
                                           uint64_t user_id,
                                           int64_t lifetime_s,
                                           std::string secret) {
  // 16 random bytes make 32 hex digits. If the secret is still empty afterwards, the generator
  // failed and nothing is stored.
  if (secret.empty())
    secret = to_hex(random_bytes(16));
  if (secret.empty())
    return {};
  int64_t now_s = now();
  std::lock_guard lock(mutex_);
  // The credentials table has no foreign key, so the owner's existence is checked by hand, under
  // the same lock as the insert.
  statement owner(db_, "SELECT 1 FROM accounts WHERE user_id = ?");
  owner.bind(1, static_cast<int64_t>(user_id));
  if (owner.step() != SQLITE_ROW)
    return {};
  owner.reset();
  // The key is (kind, digest), so issuing the same secret again under one kind replaces the row,
  // with its owner and expiry, rather than failing.
  statement s(
      db_,
      "INSERT OR REPLACE INTO credentials "
      "(kind, digest, user_id, created, expires) VALUES (?, ?, ?, ?, ?)");
  s.bind(1, kind)
      .bind(2, secret_digest(secret))
      .bind(3, static_cast<int64_t>(user_id))
      .bind(4, now_s)
      .bind(5, now_s + lifetime_s);
  if (s.step() != SQLITE_DONE) {
    // `kind` is a string_view with no promised terminator, hence the explicit length.
    std::fprintf(stderr, "cloud_server: cannot store a %.*s credential: %s\n",
                 static_cast<int>(kind.size()), kind.data(),
                 sqlite3_errmsg(db_));
    return {};
  }
  return secret;
}

// The comparison is strict: a credential issued at 1000 for 7200 seconds is live at 8199 and
// refused at 8200. The kind must match as well as the secret.
std::optional<uint64_t> server_state::check_credential(
    std::string_view kind,
    std::string_view secret) const {
  int64_t now_s = now();
  std::lock_guard lock(mutex_);
  statement s(db_,
              "SELECT user_id FROM credentials "
              "WHERE kind = ? AND digest = ? AND expires > ?");
  s.bind(1, kind).bind(2, secret_digest(secret)).bind(3, now_s);
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  return static_cast<uint64_t>(s.integer(0));
}

bool server_state::has_live_credential(std::string_view kind,
                                       uint64_t user_id) const {
  int64_t now_s = now();
  std::lock_guard lock(mutex_);
  statement s(db_,
              "SELECT 1 FROM credentials "
              "WHERE kind = ? AND user_id = ? AND expires > ?");
  s.bind(1, kind).bind(2, static_cast<int64_t>(user_id)).bind(3, now_s);
  return s.step() == SQLITE_ROW;
}

// Deleting an unknown credential matches no row and passes silently.
void server_state::revoke_credential(std::string_view kind,
                                     std::string_view secret) {
  std::lock_guard lock(mutex_);
  statement s(db_, "DELETE FROM credentials WHERE kind = ? AND digest = ?");
  s.bind(1, kind).bind(2, secret_digest(secret));
  s.step();
}

// Kinds without a live credential are absent from the map rather than present with 0.
std::map<std::string, uint64_t> server_state::credential_counts() const {
  std::map<std::string, uint64_t> out;
  int64_t now_s = now();
  std::lock_guard lock(mutex_);
  statement s(db_,
              "SELECT kind, COUNT(*) FROM credentials WHERE expires > ? "
              "GROUP BY kind");
  s.bind(1, now_s);
  while (s.step() == SQLITE_ROW)
    out[s.text(0)] = static_cast<uint64_t>(s.integer(1));
  return out;
}

// A candidate key is generated on each call, outside the lock, and dropped when the account
// already has one.
std::string server_state::lan_key(uint64_t user_id) {
  const std::string fresh = random_bytes(32);
  if (fresh.size() != 32)
    return {};
  std::lock_guard lock(mutex_);
  statement owner(db_, "SELECT 1 FROM accounts WHERE user_id = ?");
  owner.bind(1, static_cast<int64_t>(user_id));
  if (owner.step() != SQLITE_ROW)
    return {};
  owner.reset();
  // OR IGNORE keeps an existing row, and the SELECT after it returns whichever key is stored, so
  // the first key wins over later candidates.
  statement add(db_,
                "INSERT OR IGNORE INTO lan_keys (user_id, key) VALUES (?, ?)");
  add.bind(1, static_cast<int64_t>(user_id)).bind_blob(2, fresh);
  if (add.step() != SQLITE_DONE)
    return {};
  add.reset();
  statement get(db_, "SELECT key FROM lan_keys WHERE user_id = ?");
  get.bind(1, static_cast<int64_t>(user_id));
  if (get.step() != SQLITE_ROW)
    return {};
  // text() copies by byte count, so zero bytes inside the key survive.
  return get.text(0);
}

// With accounts empty, ids start again at kFirstUserId. The clock offset is left as it was.
void server_state::reset() {
  std::lock_guard lock(mutex_);
  exec("DELETE FROM credentials; DELETE FROM lan_keys; DELETE FROM accounts;",
       nullptr);
}

// Reads only the system clock and an atomic, so it needs no lock. At real time 1000 with an offset
// of 3600 it returns 4600.
int64_t server_state::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         clock_offset_.load();
}

}  // namespace cloud
