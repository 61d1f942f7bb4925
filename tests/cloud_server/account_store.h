// What the test cloud's account service and web API remember beyond accounts
// and credentials (server_state): captchas and the demand for them, phone
// codes, the SMS log, passwords known only by their MD5 (phone
// registrations), share links, public links, the XP VIP flag, and the cloud
// tree the web commands change (namespaces, entries, memberships).
//
// Credentials live in server_state, by kind:
//   "access_token" (7200 s), "refresh_token" (30 days): /oauth2/token;
//   "session" (24 h; the secret is 16 raw bytes, web requests carry its hex);
//   "authcode" (300 s, one use; 16 raw bytes, carried as hex);
//   "storage_token" (24 h): the storage service's token.
// Sessions, authcodes and storage tokens are issued by their own protocols;
// the control API issues them for tests that run without those.
//
// The cloud tree. Each account has a root namespace (its id exposed as 0 to
// its owner); a shared folder is a namespace of its own, seen by its members
// at their mount paths. Entries are keyed by namespace and path folded to
// ASCII lower case; every change of a path sets its version to the
// namespace's next version; a removed path stays as a tombstone. Paths from
// clients are checked: "/"-rooted, no empty, "." or ".." components, no "\",
// NUL or other control characters, components of at most 255 bytes.
//
// Thread-safety: every member may be called from any thread (one lock around
// the database connection).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace cloud {

class statement_cache;

class server_state;

// Web API error numbers the tree answers with.
inline constexpr int kErrNotFound = 10723;
inline constexpr int kErrNameClash = 10724;
inline constexpr int kErrSession = 10301;

struct tree_entry {
  std::string path;  // as the user sees it
  bool is_dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string gcid;   // raw bytes
  uint64_t nsid = 0;  // as the user sees it (0: the own root)
};

// One path's last change in a namespace, as the sync service's update
// command reports it (account_sync.cpp).
struct tree_change {
  std::string path;  // relative to the namespace's top, "/"-prefixed
  bool is_dir = false;
  bool deleted = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string gcid;
  int64_t version = 0;
};

// A page of a namespace's changes (account_store::changes_page).
struct change_page {
  std::vector<tree_change> changes;
  int64_t reached = 0;  // the last version the page covers
  int64_t latest = 0;   // the namespace's version
  // The SQLite virtual machine steps the page's reads took: what reading it
  // cost, whatever the machine's speed.
  uint64_t read_steps = 0;
};

struct shared_folder {
  std::string path;  // mount path, or "/<name>" while only invited
  uint64_t nsid = 0;
  std::string inviter;
  int64_t created = 0;
  int invited = 0;  // members other than the owner
  std::string state;
  // Every membership of the namespace, owner first: (account name, state:
  // "accepted", "invited" or "removed" for a refusal).
  std::vector<std::pair<std::string, std::string>> members;
};

struct public_link {
  std::string share_key;
  std::string url;
  int status = 0;
};

class account_store {
 public:
  explicit account_store(server_state& state);
  ~account_store();
  account_store(const account_store&) = delete;
  account_store& operator=(const account_store&) = delete;

  bool open(const std::string& db_path, std::string* error);
  void reset();
  server_state& state() { return state_; }

  // ---- captcha
  // A new captcha for `user`; its id. The answer is readable through
  // captcha_answers().
  std::string new_captcha(std::string_view user);
  // Consumes the captcha when `answer` is its answer for `user`.
  bool solve_captcha(std::string_view cc_id,
                     std::string_view user,
                     std::string_view answer);
  bool captcha_exists(std::string_view cc_id);
  // The user a live captcha was made for.
  std::optional<std::string> captcha_user(std::string_view cc_id);
  // The picture `user`'s captchas are shown with from now on (empty: the
  // stand-in).
  void set_captcha_picture(std::string_view user, std::string bytes);
  std::string captcha_picture(std::string_view user);
  std::vector<std::pair<std::string, std::string>> captcha_answers();
  void set_captcha_required(std::string_view user, bool required);
  bool captcha_required(std::string_view user);
  // Counts a wrong password; true when the count now demands a captcha.
  bool count_wrong_password(std::string_view user);
  void clear_wrong_passwords(std::string_view user);

  // ---- phone codes and SMS
  std::string new_phone_code(std::string_view phone, int64_t lifetime_s);
  bool take_phone_code(std::string_view phone, std::string_view code);
  std::vector<std::pair<std::string, std::string>> phone_codes();
  void log_sms(std::string_view phone,
               std::string_view business_type,
               std::string_view act);
  std::vector<std::vector<std::string>> sms_log();

  // ---- passwords of phone registrations (kept as their MD5 hex)
  void set_password_md5(uint64_t user_id, std::string_view md5_hex);
  bool check_password_md5(uint64_t user_id, std::string_view md5_hex);

  // ---- links
  // The share link of (user, path): the existing one unless `force_new`.
  // Out: the share id.
  uint64_t share_link(uint64_t user_id,
                      std::string_view path,
                      bool force_new,
                      const std::string& url_base,
                      std::string* link);
  public_link open_public_link(uint64_t user_id,
                               std::string_view gcid,
                               std::string_view django_id,
                               std::string_view path,
                               std::string_view host,
                               uint64_t size,
                               uint64_t mtime,
                               const std::string& url_base);
  bool close_public_link(uint64_t user_id, std::string_view share_key);

  void set_xp_vip(uint64_t user_id);
  bool xp_vip(uint64_t user_id);

  // ---- cloud tree (account_tree.cpp); each answers 0 or a web error
  // number.
  int make_dir(uint64_t user, std::string_view path);
  int put_file(uint64_t user,
               std::string_view path,
               uint64_t size,
               std::string_view gcid);
  int rename(uint64_t user, std::string_view path, std::string_view name);
  int move(uint64_t user,
           const std::vector<std::string>& sources,
           std::string_view target);
  int copy(uint64_t user,
           const std::vector<std::string>& sources,
           std::string_view target);
  int remove(uint64_t user, const std::vector<std::string>& paths);
  // Up to `limit` live entries under `base` whose names contain one of the
  // keywords (ASCII case ignored).
  std::vector<tree_entry> search(uint64_t user,
                                 const std::vector<std::string>& keywords,
                                 std::string_view base,
                                 size_t limit);
  // Turns the folder at `path` into a shared namespace; each invitee is an
  // account's name, e-mail address or phone number; `statuses` gets
  // (invitee as given, 0 invited / 1 unknown) per invitee.
  int share_folder(uint64_t user,
                   std::string_view path,
                   std::string_view note,
                   const std::vector<std::string>& invitees,
                   uint64_t* nsid,
                   std::vector<std::pair<std::string, int>>* statuses);
  // actiontype 201 (the client's accept) or 1 accepts (mounting the folder
  // under a free name), any other (the client's refusal is 202) refuses.
  int answer_invitation(uint64_t user, uint64_t nsid, int actiontype);
  std::vector<shared_folder> shared_folders(uint64_t user);
  // Every live entry the user sees, by path.
  std::vector<tree_entry> list(uint64_t user);
  // The bytes of live files in the namespaces the user owns.
  uint64_t used_space(uint64_t user);
  // The database pages this store's connection has looked at so far (from
  // its cache or the file): what its reads cost, counted the same on any
  // machine.
  uint64_t pages_looked_at();
  // Whether the path names a live entry (or the root) for the user.
  bool exists(uint64_t user, std::string_view path);

  // ---- the sync service's view (account_sync.cpp)
  // The version of a namespace as the user sees it (0: the own root); none
  // when the user does not see it.
  std::optional<int64_t> namespace_version(uint64_t user, uint64_t nsid);
  // One page of the changes of a namespace: those of the versions after
  // `from` up to `to` (up to the latest when `to` is not past `from`;
  // every live path when `from` is 0), in version order, at most `limit`
  // of them unless one version alone holds more: a page that would hold
  // more ends on the version of its `limit`-th change, all of that
  // version's changes included. Read through the index by version, so a
  // page costs what it holds, not what follows it. None when the user does
  // not see the namespace.
  std::optional<change_page> changes_page(uint64_t user,
                                          uint64_t nsid,
                                          int64_t from,
                                          int64_t to,
                                          size_t limit);
  // The live files at these paths (paths told apart without letter case),
  // by path folded to ASCII lower case: what the tree holds there before a
  // commit changes anything. Paths that hold no file are left out.
  std::map<std::string, tree_entry> files_at(
      uint64_t user,
      const std::vector<std::string>& paths);
  // Whether any live entry the user sees lies below the folder at `path`
  // (in its own namespace or in a shared folder mounted below it).
  bool holds_below(uint64_t user, std::string_view path);
  // Holds the store for calls that belong together, as the items of one
  // commit: the holder's thread calls on, other threads wait, and the
  // changes are written in one transaction when it ends.
  class batch {
   public:
    explicit batch(account_store& store);
    ~batch();
    batch(const batch&) = delete;
    batch& operator=(const batch&) = delete;

   private:
    account_store& store_;
    std::unique_lock<std::recursive_mutex> hold_;
    bool began_ = false;
  };
  // Adds or replaces the file at `path` with its time as given, or makes the
  // folder (one that exists already is left as it is); 0 or a web error
  // number.
  int commit_entry(uint64_t user,
                   std::string_view path,
                   bool is_dir,
                   uint64_t size,
                   int64_t mtime,
                   std::string_view gcid);

  // A path as clients may name it (see above).
  static bool valid_path(std::string_view path);

 private:
  struct located {
    uint64_t ns = 0;
    std::string rel;  // "/" for the namespace's top
  };
  struct row;

  // Tree helpers; mutex_ held.
  uint64_t root_ns(uint64_t user);
  std::optional<located> locate(uint64_t user, std::string_view path);
  int64_t bump(uint64_t ns);
  std::optional<row> live(uint64_t ns, std::string_view rel);
  bool is_dir_or_top(uint64_t ns, std::string_view rel);
  std::vector<row> subtree(uint64_t ns, std::string_view rel);
  void write_row(const row& r);
  void tombstone(uint64_t ns, std::string_view rel);
  int transfer(const located& from, const located& to, bool keep_source);
  // Move (or copy) into a folder; takes the lock.
  int transfer_into(uint64_t user,
                    const std::vector<std::string>& sources,
                    std::string_view target,
                    bool keep_source);
  std::string mount_name(uint64_t user, const std::string& name);
  std::string display_path(uint64_t user, uint64_t ns, const std::string& rel);

  bool exec(const char* sql, std::string* error);

  server_state& state_;
  // Recursive: a batch holds it across the calls it groups.
  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;  // guarded by mutex_
  // The tree's statements run per path of a commit, prepared once (guarded
  // by mutex_).
  std::unique_ptr<statement_cache> cache_;
  // Moves with every change of the tree (a version taken, the store
  // emptied). Every reply of the sync service names the used space, which
  // sums every live file: worked out once per user and generation, not
  // once per request (guarded by mutex_).
  uint64_t tree_generation_ = 0;
  struct used_bytes {
    uint64_t generation = 0;
    uint64_t bytes = 0;
  };
  std::map<uint64_t, used_bytes> used_space_;  // by user; guarded by mutex_
  // Captcha pictures set by tests, by user (guarded by mutex_).
  std::map<std::string, std::string, std::less<>> captcha_pictures_;
};

}  // namespace cloud
