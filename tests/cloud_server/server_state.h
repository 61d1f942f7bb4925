// What the test cloud remembers: accounts and the credentials issued to them,
// kept in DIR/cloud.db (SQLite) so that a restarted server still knows them.
// Later protocols add their tables (namespaces, entries, stored objects, ...)
// to the same database.
//
// Passwords are kept as salted PBKDF2 digests and credentials as SHA-256
// digests of their secrets: a test reads secrets from the replies that hand
// them out, never from the database.
//
// Thread-safety: every member may be called from any thread (one lock around
// the database connection).

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace cloud {

struct new_account {
  std::string name;
  std::string email;
  std::string phone;
  std::string password;
  std::string channel;
  uint64_t total_space = 10ull << 30;
};

struct account_info {
  uint64_t user_id = 0;
  std::string name;
  std::string email;
  std::string phone;
  std::string channel;
  uint64_t total_space = 0;
};

class server_state {
 public:
  // First user id handed out on an empty database.
  static constexpr uint64_t kFirstUserId = 100001;

  server_state();
  ~server_state();
  server_state(const server_state&) = delete;
  server_state& operator=(const server_state&) = delete;

  // Opens or creates the database file. False with the reason on failure.
  bool open(const std::string& path, std::string* error);

  // Creates an account and returns its user id; 0 with the reason when the
  // name is empty or taken.
  uint64_t add_account(const new_account& account, std::string* error);

  std::vector<account_info> accounts() const;
  std::optional<account_info> find_account(std::string_view name) const;
  bool check_password(uint64_t user_id, std::string_view password) const;

  // Issues a credential of `kind` (access token, session, ...) for `user_id`
  // living `lifetime_s` seconds from now, and returns its secret: `secret`
  // when given (protocols that define their own form), else 32 random hex
  // digits. Empty when the account does not exist or the credential could
  // not be stored (then said on standard error): an empty secret is never
  // handed out as one.
  std::string issue_credential(std::string_view kind,
                               uint64_t user_id,
                               int64_t lifetime_s,
                               std::string secret = {});

  // True when `user_id` holds a live credential of `kind`.
  bool has_live_credential(std::string_view kind, uint64_t user_id) const;

  // The user of a live (issued, not expired, not revoked) credential.
  std::optional<uint64_t> check_credential(std::string_view kind,
                                           std::string_view secret) const;
  void revoke_credential(std::string_view kind, std::string_view secret);

  // The account's LAN key: 32 random bytes made at the first ask and the
  // same from then on, for every machine of the account (the client's LAN
  // block servers answer only requests signed under it). Empty when the
  // account does not exist or the key could not be stored.
  std::string lan_key(uint64_t user_id);

  // Live credentials per kind.
  std::map<std::string, uint64_t> credential_counts() const;

  // Forgets every account and credential.
  void reset();

  // The server's clock in unix seconds: real time plus the offset a test
  // set (POST /ctl/clock), so that credentials expire without waiting.
  int64_t now() const;
  void set_clock_offset(int64_t seconds) { clock_offset_ = seconds; }
  int64_t clock_offset() const { return clock_offset_; }

 private:
  bool exec(const char* sql, std::string* error);

  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;  // guarded by mutex_
  std::atomic<int64_t> clock_offset_{0};
};

}  // namespace cloud
