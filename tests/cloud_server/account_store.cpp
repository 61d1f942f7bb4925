/*
 * Keeps captchas, phone codes, the SMS log, password MD5s, links and flags as rows in SQLite, and
 * captcha pictures in memory. open() has to succeed first: it makes the tables, among them those
 * of the cloud tree, which the code here otherwise only empties in reset(). After that a call
 * takes the lock, binds its values to a statement built on the spot and steps it, so a read and
 * the write that depends on it form one step for other threads. Captchas and phone codes are
 * written by one call and used up by another, which deletes the row.
 */
#include "tests/cloud_server/account_store.h"

#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/server_state.h"
#include "tests/cloud_server/sqlite_statement.h"

namespace cloud {

namespace {

// Wrong passwords in a row that make the next grant demand a captcha.
constexpr int64_t kWrongPasswordsBeforeCaptcha = 3;

// Run at every open, so each statement has to be harmless on a database that already holds data.
// IF NOT EXISTS also means that a changed column list here does not reach a table made earlier. In
// entries the key is (ns_id, fold), so a path has one row per namespace whatever its letter case,
// and a removed path keeps that row with deleted set.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS captchas ("
    "  cc_id TEXT PRIMARY KEY, user TEXT NOT NULL, answer TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS captcha_demands ("
    "  user TEXT PRIMARY KEY, wrong INTEGER NOT NULL, required INTEGER NOT "
    "NULL);"
    "CREATE TABLE IF NOT EXISTS phone_codes ("
    "  phone TEXT PRIMARY KEY, code TEXT NOT NULL, expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sms_log ("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT, phone TEXT, busitype TEXT,"
    "  act TEXT);"
    "CREATE TABLE IF NOT EXISTS phone_passwords ("
    "  user_id INTEGER PRIMARY KEY, md5 TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS share_links ("
    "  share_id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER,"
    "  path TEXT, link TEXT);"
    "CREATE TABLE IF NOT EXISTS public_links ("
    "  share_key TEXT PRIMARY KEY, user_id INTEGER, gcid TEXT,"
    "  django_id TEXT, path TEXT, host TEXT, size INTEGER, mtime INTEGER,"
    "  status INTEGER, url TEXT);"
    "CREATE TABLE IF NOT EXISTS account_flags ("
    "  user_id INTEGER PRIMARY KEY, xp_vip INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS namespaces ("
    "  ns_id INTEGER PRIMARY KEY, owner INTEGER NOT NULL,"
    "  version INTEGER NOT NULL, created INTEGER NOT NULL,"
    "  root INTEGER NOT NULL, note TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS entries ("
    "  ns_id INTEGER NOT NULL, fold TEXT NOT NULL, path TEXT NOT NULL,"
    "  is_dir INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT "
    "NULL,"
    "  gcid BLOB NOT NULL, version INTEGER NOT NULL, deleted INTEGER NOT "
    "NULL,"
    "  PRIMARY KEY (ns_id, fold));"
    // The update's pages read a namespace's changes in version order.
    "CREATE INDEX IF NOT EXISTS entries_by_version ON entries (ns_id, "
    "version);"
    "CREATE TABLE IF NOT EXISTS memberships ("
    "  ns_id INTEGER NOT NULL, user_id INTEGER NOT NULL, state TEXT NOT "
    "NULL,"
    "  mount_path TEXT NOT NULL, inviter INTEGER NOT NULL,"
    "  created INTEGER NOT NULL, PRIMARY KEY (ns_id, user_id));";

}  // namespace

// Only keeps the reference, so the server_state must outlive the store. db_ stays null until
// open().
account_store::account_store(server_state& state)
    : state_(state), cache_(std::make_unique<statement_cache>()) {}

account_store::~account_store() {
  // The cached statements have to go first: sqlite3_close refuses to close a connection that still
  // has prepared statements, and the connection would leak.
  cache_->clear();
  sqlite3_close(db_);
}

// Takes no lock itself; open() and reset() call it with mutex_ held. sqlite3_exec runs the
// statements of the text in turn and stops at the first that fails.
bool account_store::exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite may leave the message null, for instance when memory runs out, hence the fixed text.
    // A caller that passes a null error gets just the false.
    if (error)
      *error = message ? message : "database error";
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool account_store::open(const std::string& db_path, std::string* error) {
  std::lock_guard lock(mutex_);
  // Comes before sqlite3_open_v2, which would otherwise create a missing file itself, with
  // SQLite's default permissions.
  platform::create_private_file(db_path);
  if (sqlite3_open_v2(
          db_path.c_str(), &db_,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
          nullptr) != SQLITE_OK) {
    // A failed open usually still hands back a connection. It carries the error text, so the text
    // is copied before the close, and it has to be closed like any other.
    if (error)
      *error = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Other connections may write to the same file, as server_state does in the store's tests. With
  // the timeout a statement waits for their lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // No fsync per write, as the other stores of cloud.db: a commit of a
  // thousand items writes each one in a few statements of its own, and a
  // sync of the log after each made one such commit take 10-20 s.
  return exec("PRAGMA synchronous=NORMAL;", error) && exec(kSchema, error);
}

void account_store::reset() {
  std::lock_guard lock(mutex_);
  // The files vanish here without a version being taken, so the generation is moved by hand;
  // otherwise a used-space sum kept from before would still count them.
  ++tree_generation_;
  // AUTOINCREMENT counters survive a DELETE, so share ids and SMS sequence numbers go on from
  // where they were rather than starting at 1 again. Accounts and credentials belong to
  // server_state and are not touched.
  exec(
      "DELETE FROM captchas; DELETE FROM captcha_demands;"
      "DELETE FROM phone_codes; DELETE FROM sms_log;"
      "DELETE FROM phone_passwords; DELETE FROM share_links;"
      "DELETE FROM public_links; DELETE FROM account_flags;"
      "DELETE FROM namespaces; DELETE FROM entries; DELETE FROM memberships;",
      nullptr);
  captcha_pictures_.clear();
}

// ---- captcha

std::string account_store::new_captcha(std::string_view user) {
  const std::string id = to_hex_lower(random_raw(8));
  const std::string answer = random_digits(4);
  std::lock_guard lock(mutex_);
  statement s(db_, "INSERT INTO captchas (cc_id, user, answer) VALUES (?,?,?)");
  s.bind(1, id).bind(2, user).bind(3, answer).step();
  return id;
}

// An unknown id is simply false. A known one is deleted whatever the outcome, also when the wrong
// user asks: after bob tries alice's captcha with the right answer, alice's own try fails too and
// she needs a new one.
bool account_store::solve_captcha(std::string_view cc_id,
                                  std::string_view user,
                                  std::string_view answer) {
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT user, answer FROM captchas WHERE cc_id = ?");
  s.bind(1, cc_id);
  if (s.step() != SQLITE_ROW)
    return false;
  const bool right = s.text(0) == user && s.text(1) == answer;
  // The comparison above is done by now, as the row's columns can't be read after the reset.
  // Ending the SELECT keeps no read open while its row is deleted.
  s.reset();
  // A captcha is good for one answer, right or wrong.
  statement d(db_, "DELETE FROM captchas WHERE cc_id = ?");
  d.bind(1, cc_id).step();
  return right;
}

// Only looks: the captcha stays live and can still be answered.
bool account_store::captcha_exists(std::string_view cc_id) {
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT 1 FROM captchas WHERE cc_id = ?");
  s.bind(1, cc_id);
  return s.step() == SQLITE_ROW;
}

std::optional<std::string> account_store::captcha_user(std::string_view cc_id) {
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT user FROM captchas WHERE cc_id = ?");
  s.bind(1, cc_id);
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  return s.text(0);
}

// Pictures are kept by user, not by captcha, so a new one also applies to captchas already handed
// out. They are not written to the database and end with the store.
void account_store::set_captcha_picture(std::string_view user,
                                        std::string bytes) {
  std::lock_guard lock(mutex_);
  if (bytes.empty())
    captcha_pictures_.erase(std::string(user));
  else
    captcha_pictures_[std::string(user)] = std::move(bytes);
}

std::string account_store::captcha_picture(std::string_view user) {
  std::lock_guard lock(mutex_);
  // The map compares with std::less<>, so the view is looked up without building a string. The
  // result is a copy, as the map may change once the lock is released.
  auto it = captcha_pictures_.find(user);
  return it == captcha_pictures_.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::string>>
account_store::captcha_answers() {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard lock(mutex_);
  // The ids are random, so this order says nothing about age. Taking the first element finds a
  // given captcha only while no other is live.
  statement s(db_, "SELECT cc_id, answer FROM captchas ORDER BY cc_id");
  while (s.step() == SQLITE_ROW)
    out.emplace_back(s.text(0), s.text(1));
  return out;
}

// Both settings start the count anew: after two wrong passwords and a call with false, three more
// are needed before a captcha is demanded.
void account_store::set_captcha_required(std::string_view user, bool required) {
  std::lock_guard lock(mutex_);
  statement s(db_,
              "INSERT INTO captcha_demands (user, wrong, required) "
              "VALUES (?, 0, ?) ON CONFLICT(user) DO UPDATE SET "
              "required = excluded.required, wrong = 0");
  s.bind(1, user).bind(2, int64_t{required}).step();
}

bool account_store::captcha_required(std::string_view user) {
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT required FROM captcha_demands WHERE user = ?");
  s.bind(1, user);
  return s.step() == SQLITE_ROW && s.integer(0) != 0;
}

// Works in two steps under one lock: the upsert counts, then the UPDATE matches the user's row
// only from the limit on. With a limit of 3 the calls give false, false, true, and true again for
// the fourth, since SQLite counts a matched row even when its value stays the same. The result
// speaks for the count alone; a demand made by set_captcha_required shows in captcha_required.
bool account_store::count_wrong_password(std::string_view user) {
  std::lock_guard lock(mutex_);
  statement s(db_,
              "INSERT INTO captcha_demands (user, wrong, required) "
              "VALUES (?, 1, 0) ON CONFLICT(user) DO UPDATE SET "
              "wrong = wrong + 1");
  s.bind(1, user).step();
  statement u(db_,
              "UPDATE captcha_demands SET required = 1 "
              "WHERE user = ? AND wrong >= ?");
  u.bind(1, user).bind(2, kWrongPasswordsBeforeCaptcha).step();
  // Tells of the connection's latest write, so the lock must still be held: another thread's
  // statement in between would change the number.
  return sqlite3_changes(db_) > 0;
}

// Drops the whole row, so a demand made by set_captcha_required goes along with the count.
void account_store::clear_wrong_passwords(std::string_view user) {
  std::lock_guard lock(mutex_);
  statement s(db_, "DELETE FROM captcha_demands WHERE user = ?");
  s.bind(1, user).step();
}

// ---- phone codes and SMS

std::string account_store::new_phone_code(std::string_view phone,
                                          int64_t lifetime_s) {
  const std::string code = random_digits(6);
  // The time comes from server_state, so a test that shifts its clock also ages the codes. A code
  // made at 1000 with a lifetime of 600 expires at 1600 and is good only while the clock is below
  // that.
  const int64_t expires = state_.now() + lifetime_s;
  std::lock_guard lock(mutex_);
  // The phone is the primary key, so a new code replaces the earlier one, which stops working even
  // if its time was not up.
  statement s(db_,
              "INSERT OR REPLACE INTO phone_codes (phone, code, expires) "
              "VALUES (?, ?, ?)");
  s.bind(1, phone).bind(2, code).bind(3, expires).step();
  return code;
}

// Unlike a captcha, a code survives a wrong guess: only the right one, still in time, deletes the
// row. An expired row also stays until a new code replaces it or the store is reset.
bool account_store::take_phone_code(std::string_view phone,
                                    std::string_view code) {
  const int64_t now = state_.now();
  std::lock_guard lock(mutex_);
  statement s(db_,
              "SELECT 1 FROM phone_codes WHERE phone = ? AND code = ? AND "
              "expires > ?");
  s.bind(1, phone).bind(2, code).bind(3, now);
  if (s.step() != SQLITE_ROW)
    return false;
  s.reset();
  statement d(db_, "DELETE FROM phone_codes WHERE phone = ?");
  d.bind(1, phone).step();
  return true;
}

std::vector<std::pair<std::string, std::string>> account_store::phone_codes() {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard lock(mutex_);
  // Lists expired codes too, as expires is not looked at here.
  statement s(db_, "SELECT phone, code FROM phone_codes ORDER BY phone");
  while (s.step() == SQLITE_ROW)
    out.emplace_back(s.text(0), s.text(1));
  return out;
}

void account_store::log_sms(std::string_view phone,
                            std::string_view business_type,
                            std::string_view act) {
  std::lock_guard lock(mutex_);
  statement s(db_,
              "INSERT INTO sms_log (phone, busitype, act) VALUES (?, ?, ?)");
  s.bind(1, phone).bind(2, business_type).bind(3, act).step();
}

std::vector<std::vector<std::string>> account_store::sms_log() {
  std::vector<std::vector<std::string>> out;
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT phone, busitype, act FROM sms_log ORDER BY seq");
  while (s.step() == SQLITE_ROW)
    out.push_back({s.text(0), s.text(1), s.text(2)});
  return out;
}

// ---- passwords known by their MD5

void account_store::set_password_md5(uint64_t user_id,
                                     std::string_view md5_hex_text) {
  std::lock_guard lock(mutex_);
  statement s(db_,
              "INSERT OR REPLACE INTO phone_passwords (user_id, md5) VALUES "
              "(?, ?)");
  // Folded here and again in check_password_md5, so hex digits in upper and lower case compare
  // equal. The cast is there because SQLite's integers are signed 64-bit.
  s.bind(1, static_cast<int64_t>(user_id)).bind(2, ascii_fold(md5_hex_text));
  s.step();
}

bool account_store::check_password_md5(uint64_t user_id,
                                       std::string_view md5_hex_text) {
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT md5 FROM phone_passwords WHERE user_id = ?");
  s.bind(1, static_cast<int64_t>(user_id));
  // A user without a stored MD5 fails the check whatever is sent.
  return s.step() == SQLITE_ROW && s.text(0) == ascii_fold(md5_hex_text);
}

// ---- links

uint64_t account_store::share_link(uint64_t user_id,
                                   std::string_view path,
                                   bool force_new,
                                   const std::string& url_base,
                                   std::string* link) {
  std::lock_guard lock(mutex_);
  if (!force_new) {
    // force_new adds rows, so one path may have several links. The newest wins: after a forced
    // link, plain calls return that one.
    statement s(db_,
                "SELECT share_id, link FROM share_links WHERE user_id = ? AND "
                "path = ? ORDER BY share_id DESC LIMIT 1");
    s.bind(1, static_cast<int64_t>(user_id)).bind(2, path);
    // The link comes back as it was stored; url_base counts only when a link is made.
    if (s.step() == SQLITE_ROW) {
      *link = s.text(1);
      return static_cast<uint64_t>(s.integer(0));
    }
  }
  // The link contains the id that SQLite assigns on insert, so the row goes in with an empty link
  // and is completed below. Id 7 with the base "h" becomes "h/s/7".
  statement add(db_,
                "INSERT INTO share_links (user_id, path, link) "
                "VALUES (?, ?, '')");
  add.bind(1, static_cast<int64_t>(user_id)).bind(2, path).step();
  // The value belongs to the connection, not to this statement, so the lock has to be held from
  // the insert up to here.
  const int64_t id = sqlite3_last_insert_rowid(db_);
  *link = url_base + "/s/" + std::to_string(id);
  statement set(db_, "UPDATE share_links SET link = ? WHERE share_id = ?");
  set.bind(1, *link).bind(2, id).step();
  return static_cast<uint64_t>(id);
}

public_link account_store::open_public_link(uint64_t user_id,
                                            std::string_view gcid,
                                            std::string_view django_id,
                                            std::string_view path,
                                            std::string_view host,
                                            uint64_t size,
                                            uint64_t mtime,
                                            const std::string& url_base) {
  public_link out;
  std::lock_guard lock(mutex_);
  // A link is found again by user, gcid and django_id; for a known one the path, host, size, mtime
  // and url_base passed in are ignored. The table has no unique constraint on those three columns,
  // so it is the lock, held from this lookup to the insert, that keeps two threads from adding a
  // link each.
  statement s(db_,
              "SELECT share_key, url, status FROM public_links WHERE "
              "user_id = ? AND gcid = ? AND django_id = ?");
  s.bind(1, static_cast<int64_t>(user_id)).bind(2, gcid).bind(3, django_id);
  if (s.step() == SQLITE_ROW) {
    out.share_key = s.text(0);
    out.url = s.text(1);
    out.status = static_cast<int>(s.integer(2));
    return out;
  }
  // The key is random, so unlike the counted ids of share_link it can't be told from another
  // link's.
  out.share_key = to_hex_lower(random_raw(8));
  out.url = url_base + "/s/" + out.share_key;
  out.status = 2;  // created
  statement add(db_,
                "INSERT INTO public_links (share_key, user_id, gcid, "
                "django_id, path, host, size, mtime, status, url) VALUES "
                "(?,?,?,?,?,?,?,?,?,?)");
  add.bind(1, out.share_key)
      .bind(2, static_cast<int64_t>(user_id))
      .bind(3, gcid)
      .bind(4, django_id)
      .bind(5, path)
      .bind(6, host)
      .bind(7, static_cast<int64_t>(size))
      .bind(8, static_cast<int64_t>(mtime))
      .bind(9, int64_t{out.status})
      .bind(10, out.url)
      .step();
  return out;
}

bool account_store::close_public_link(uint64_t user_id,
                                      std::string_view share_key) {
  std::lock_guard lock(mutex_);
  statement s(db_,
              "DELETE FROM public_links WHERE user_id = ? AND share_key = ?");
  s.bind(1, static_cast<int64_t>(user_id)).bind(2, share_key).step();
  // Zero rows means the key is unknown, closed already or another user's; in the last case that
  // user's link stays.
  return sqlite3_changes(db_) > 0;
}

// Sets the flag only; reset() is what clears it.
void account_store::set_xp_vip(uint64_t user_id) {
  std::lock_guard lock(mutex_);
  statement s(db_,
              "INSERT OR REPLACE INTO account_flags (user_id, xp_vip) "
              "VALUES (?, 1)");
  s.bind(1, static_cast<int64_t>(user_id)).step();
}

bool account_store::xp_vip(uint64_t user_id) {
  std::lock_guard lock(mutex_);
  statement s(db_, "SELECT xp_vip FROM account_flags WHERE user_id = ?");
  s.bind(1, static_cast<int64_t>(user_id));
  return s.step() == SQLITE_ROW && s.integer(0) != 0;
}

}  // namespace cloud
