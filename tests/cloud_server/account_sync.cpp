// The cloud tree of account_store as the binary sync service reads and
// changes it: namespace versions, the changes after a version (tombstones
// included, so that a client learns of removals), and commits that keep the
// client's modification time.
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/account_store.h"
#include "tests/cloud_server/server_state.h"
#include "tests/cloud_server/sqlite_statement.h"

namespace cloud {

namespace {

// The namespace behind `nsid` as `user` sees it: `root` for 0, else one the
// user has accepted.
std::optional<uint64_t> seen_namespace(sqlite3* db,
                                       uint64_t user,
                                       uint64_t nsid,
                                       uint64_t root) {
  if (nsid == 0)
    return root;
  statement s(db,
              "SELECT ns_id FROM memberships WHERE user_id = ? AND ns_id = ? "
              "AND state = 'accepted'");
  s.bind(1, static_cast<int64_t>(user)).bind(2, static_cast<int64_t>(nsid));
  if (s.step() == SQLITE_ROW)
    return nsid;
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> account_store::namespace_version(uint64_t user,
                                                        uint64_t nsid) {
  std::lock_guard lock(mutex_);
  const std::optional<uint64_t> ns =
      seen_namespace(db_, user, nsid, root_ns(user));
  if (!ns)
    return std::nullopt;
  statement s(db_, "SELECT version FROM namespaces WHERE ns_id = ?");
  s.bind(1, static_cast<int64_t>(*ns));
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  return s.integer(0);
}

std::optional<std::vector<tree_change>>
account_store::changes_since(uint64_t user, uint64_t nsid, int64_t from) {
  std::lock_guard lock(mutex_);
  const std::optional<uint64_t> ns =
      seen_namespace(db_, user, nsid, root_ns(user));
  if (!ns)
    return std::nullopt;
  std::vector<tree_change> out;
  statement s(db_,
              "SELECT path, is_dir, size, mtime, gcid, version, deleted FROM "
              "entries WHERE ns_id = ? AND version > ? AND (? > 0 OR deleted "
              "= 0) ORDER BY version");
  s.bind(1, static_cast<int64_t>(*ns)).bind(2, from).bind(3, from);
  while (s.step() == SQLITE_ROW) {
    tree_change c;
    c.path = s.text(0);
    c.is_dir = s.integer(1) != 0;
    c.size = static_cast<uint64_t>(s.integer(2));
    c.mtime = s.integer(3);
    c.gcid = s.text(4);
    c.version = s.integer(5);
    c.deleted = s.integer(6) != 0;
    out.push_back(std::move(c));
  }
  return out;
}

int account_store::commit_entry(uint64_t user,
                                std::string_view path,
                                bool is_dir,
                                uint64_t size,
                                int64_t mtime,
                                std::string_view gcid) {
  if (is_dir) {
    const int made = make_dir(user, path);
    if (made != kErrNameClash)
      return made;
  } else {
    const int put = put_file(user, path, size, gcid);
    if (put != 0)
      return put;
  }
  std::lock_guard lock(mutex_);
  auto at = locate(user, path);
  if (!at)
    return kErrNotFound;
  statement kind(db_,
                 "SELECT is_dir FROM entries WHERE ns_id = ? AND fold = ? AND "
                 "deleted = 0");
  kind.bind(1, static_cast<int64_t>(at->ns)).bind(2, ascii_fold(at->rel));
  if (kind.step() != SQLITE_ROW || (kind.integer(0) != 0) != is_dir)
    return kErrNameClash;  // a folder where a file goes, or the other way
  if (is_dir)
    return 0;  // there already
  kind.reset();
  // The time the client gave, not the moment the server wrote it.
  statement u(db_, "UPDATE entries SET mtime = ? WHERE ns_id = ? AND fold = ?");
  u.bind(1, mtime)
      .bind(2, static_cast<int64_t>(at->ns))
      .bind(3, ascii_fold(at->rel))
      .step();
  return 0;
}

}  // namespace cloud
