// The cloud tree of account_store as the binary sync service reads and
// changes it: namespace versions, the changes after a version (tombstones
// included, so that a client learns of removals), and commits that keep the
// client's modification time.
#include <algorithm>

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

std::optional<change_page> account_store::changes_page(uint64_t user,
                                                       uint64_t nsid,
                                                       int64_t from,
                                                       int64_t to,
                                                       size_t limit) {
  limit = std::max<size_t>(limit, 1);
  std::lock_guard lock(mutex_);
  const std::optional<uint64_t> ns =
      seen_namespace(db_, user, nsid, root_ns(user));
  if (!ns)
    return std::nullopt;
  change_page page;
  {
    statement v(db_, "SELECT version FROM namespaces WHERE ns_id = ?");
    v.bind(1, static_cast<int64_t>(*ns));
    if (v.step() != SQLITE_ROW)
      return std::nullopt;
    page.latest = v.integer(0);
  }
  page.reached = to > from ? std::min(page.latest, to) : page.latest;
  // The changes of versions in (after, upto], in version order, `most` at
  // most (no bound when negative).
  auto read = [&](int64_t after, int64_t upto, int64_t most) {
    statement s(db_,
                "SELECT path, is_dir, size, mtime, gcid, version, deleted "
                "FROM entries WHERE ns_id = ? AND version > ? AND version <= "
                "? AND (? > 0 OR deleted = 0) ORDER BY version LIMIT ?");
    s.bind(1, static_cast<int64_t>(*ns))
        .bind(2, after)
        .bind(3, upto)
        .bind(4, from)
        .bind(5, most);
    while (s.step() == SQLITE_ROW) {
      tree_change c;
      c.path = s.text(0);
      c.is_dir = s.integer(1) != 0;
      c.size = static_cast<uint64_t>(s.integer(2));
      c.mtime = s.integer(3);
      c.gcid = s.text(4);
      c.version = s.integer(5);
      c.deleted = s.integer(6) != 0;
      page.changes.push_back(std::move(c));
    }
    page.read_steps += s.steps();
  };
  // One change past the limit tells whether the window holds more.
  read(from, page.reached, static_cast<int64_t>(limit) + 1);
  if (page.changes.size() > limit) {
    page.reached = page.changes[limit - 1].version;
    // The page ends on a version boundary: the changes of the version it
    // reached are read whole, however many they are.
    while (!page.changes.empty() && page.changes.back().version >= page.reached)
      page.changes.pop_back();
    const int64_t before =
        page.changes.empty() ? from : page.changes.back().version;
    read(before, page.reached, -1);
  }
  return page;
}

}  // namespace cloud
