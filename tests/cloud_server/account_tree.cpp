// The cloud tree of account_store: namespaces, their entries and the
// memberships of shared folders, as the web commands change them.
//
// A path a user names is first located: the longest accepted mount path that
// holds it picks the shared namespace (the rest of the path is relative to
// that namespace's top, "/"), else the path lies in the user's own root
// namespace. Every change of a path takes the namespace's next version; a
// path that goes away stays as a tombstone, so that a client asking for the
// changes since an older version learns of the removal. Moving or renaming
// a folder moves every path below it, each with a version of its own.
#include <algorithm>
#include <cstdio>

#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/account_store.h"
#include "tests/cloud_server/server_state.h"
#include "tests/cloud_server/sqlite_statement.h"

namespace cloud {

// One live entry as read from or written to the entries table. It carries no version and no
// deleted flag: write_row takes a new version itself and stores the row as live, and the readers
// that fill a row skip tombstones.
struct account_store::row {
  uint64_t ns = 0;
  std::string path;  // relative to the namespace's top, case kept
  bool is_dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  // Empty for a folder; write_row binds it as a blob, not as text.
  std::string gcid;
};

namespace {

// `rel` must start with "/". "/a/b" gives "/a", while "/a" has its only slash at position 0 and
// gives "/" instead of an empty string.
std::string parent_of(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == 0 ? std::string("/") : rel.substr(0, slash);
}

// "/a/b" gives "b"; the top "/" gives an empty name.
std::string name_of(const std::string& rel) {
  return rel.substr(rel.rfind('/') + 1);
}

// The top already ends in its slash, so it is handled apart: joining "/" and "x" must give "/x"
// and not "//x", which would match no stored path.
std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// `path` equals `top` or lies below it, ASCII case ignored.
bool inside(const std::string& path, const std::string& top) {
  const std::string p = ascii_fold(path), t = ascii_fold(top);
  if (t == "/")
    return true;
  // The byte after the prefix must be a slash, otherwise "/docs2" would count as lying in "/docs".
  // "/Docs/x" does lie in "/docs".
  return p == t || (p.size() > t.size() && p.compare(0, t.size(), t) == 0 &&
                    p[t.size()] == '/');
}

// The path of `rel` once its part `from` becomes `to`.
std::string rebase(const std::string& rel,
                   const std::string& from,
                   const std::string& to) {
  // The cut goes by length alone, so `rel` has to lie inside `from`, though its letters may differ
  // in case. A `from` of "/" is not cut, because its slash is also the first character of `rel`.
  const std::string rest = from == "/" ? rel : rel.substr(from.size());
  // With `to` as the top, "/a/b/c" taken from "/a/b" leaves "/c", which is already a full path;
  // `from` itself leaves nothing and becomes "/". With `to` as "/x" the same path becomes "/x/c".
  if (to == "/")
    return rest.empty() ? "/" : rest;
  return to + rest;
}

}  // namespace

// Accepts absolute paths whose parts are 1 to 255 bytes long, without a backslash, control
// characters, "." or "..". The other methods cut and join paths without checking them again, so
// they depend on locate having called this first.
bool account_store::valid_path(std::string_view path) {
  if (path.empty() || path[0] != '/')
    return false;
  if (path == "/")
    return true;
  size_t start = 1;
  // The bound is inclusive so that a trailing slash is noticed: for "/a/" the second round starts
  // at 3, the path's size, finds an empty part and rejects the path. For "/a" the next start is 3
  // with a size of 2, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > 255)
      return false;
    // Taken as unsigned, the bytes of UTF-8 names from 0x80 up pass; as signed values they could
    // be negative and fall under the 0x20 test.
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7F || c == '\\')
        return false;
    }
    start = end + 1;
  }
  return true;
}

// Finds the user's root namespace or makes it on first use, so even calls that only read, such as
// list or exists, may insert a row here. Callers hold mutex_.
uint64_t account_store::root_ns(uint64_t user) {
  {
    statement s(*cache_, db_,
                "SELECT ns_id FROM namespaces WHERE owner = ? AND root = 1");
    s.bind(1, static_cast<int64_t>(user));
    if (s.step() == SQLITE_ROW)
      return static_cast<uint64_t>(s.integer(0));
  }
  // MAX over an empty table is NULL, so the first namespace gets 5001 and later ones the highest
  // id plus one. An aggregate without GROUP BY yields one row even then, so the insert has
  // something to add.
  statement add(db_,
                "INSERT INTO namespaces (ns_id, owner, version, created, root)"
                " SELECT COALESCE(MAX(ns_id) + 1, 5001), ?, 1, ?, 1 "
                "FROM namespaces");
  add.bind(1, static_cast<int64_t>(user)).bind(2, state_.now()).step();
  // The rowid stands for the new ns_id, which holds as long as ns_id is the table's integer
  // primary key.
  return static_cast<uint64_t>(sqlite3_last_insert_rowid(db_));
}

// Turns a user's path into a namespace and a path relative to its top. It fails only on an invalid
// path; whether an entry exists there is left to the caller, usually through live. Callers hold
// mutex_.
std::optional<account_store::located> account_store::locate(
    uint64_t user,
    std::string_view path) {
  if (!valid_path(path))
    return std::nullopt;
  const std::string p(path);
  located best;
  size_t best_length = 0;
  statement s(*cache_, db_,
              "SELECT ns_id, mount_path FROM memberships WHERE user_id = ? "
              "AND state = 'accepted'");
  s.bind(1, static_cast<int64_t>(user));
  while (s.step() == SQLITE_ROW) {
    const std::string mount = s.text(1);
    // With mounts "/Team" and "/Team/Art", the path "/team/art/x.png" must go to the second,
    // whatever order the rows come in. Keeping only a longer match than the best so far ensures
    // that.
    if (mount.size() > best_length && mount != "/" && inside(p, mount)) {
      best.ns = static_cast<uint64_t>(s.integer(0));
      // The mount path itself is the top of the shared namespace; for anything below, the
      // remainder keeps its leading slash, as in "/x.png".
      best.rel = p.size() == mount.size() ? "/" : p.substr(mount.size());
      best_length = mount.size();
    }
  }
  // A length of 0 means that no mount held the path, since a match has at least one character.
  if (best_length)
    return best;
  best.ns = root_ns(user);
  best.rel = p;
  return best;
}

// Gives the namespace its next version and returns it, or 0 if there is no such namespace. Each
// written row and each tombstone calls this once, so no two changes made through them in a
// namespace share a version.
int64_t account_store::bump(uint64_t ns) {
  // used_space compares this counter with the one kept beside its cached sum, so a change to
  // entries that bypassed bump would leave that sum stale.
  ++tree_generation_;
  statement u(*cache_, db_,
              "UPDATE namespaces SET version = version + 1 WHERE ns_id = ?");
  u.bind(1, static_cast<int64_t>(ns)).step();
  statement s(*cache_, db_, "SELECT version FROM namespaces WHERE ns_id = ?");
  s.bind(1, static_cast<int64_t>(ns));
  return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

// Looks up one path regardless of ASCII case and returns it with the case it was stored in. A
// tombstone counts as absent, so a removed name is free to be used again.
std::optional<account_store::row> account_store::live(uint64_t ns,
                                                      std::string_view rel) {
  statement s(*cache_, db_,
              "SELECT path, is_dir, size, mtime, gcid FROM entries WHERE "
              "ns_id = ? AND fold = ? AND deleted = 0");
  s.bind(1, static_cast<int64_t>(ns)).bind(2, ascii_fold(rel));
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  row r;
  r.ns = ns;
  r.path = s.text(0);
  r.is_dir = s.integer(1) != 0;
  r.size = static_cast<uint64_t>(s.integer(2));
  r.mtime = s.integer(3);
  r.gcid = s.text(4);
  return r;
}

// The top of a namespace has no row in entries, so live would not find it and it has to be
// accepted here. A missing path and a file both give false.
bool account_store::is_dir_or_top(uint64_t ns, std::string_view rel) {
  if (rel == "/")
    return true;
  auto r = live(ns, rel);
  return r && r->is_dir;
}

// Reads the entry at `rel` and everything below it into memory, so callers can tombstone and write
// rows while they walk the result. Tombstones are left out.
std::vector<account_store::row> account_store::subtree(uint64_t ns,
                                                       std::string_view rel) {
  std::vector<row> out;
  const std::string fold = ascii_fold(rel);
  // The added slash keeps siblings out: for "/a" the prefix is "/a/", 3 bytes, which "/ab" does
  // not share. For the top the prefix is "/" and takes in the whole namespace.
  const std::string below = fold == "/" ? "/" : fold + "/";
  // The prefix is compared as bytes: substr of a text counts characters,
  // and the length is the folded path's size in bytes.
  statement s(db_,
              "SELECT path, is_dir, size, mtime, gcid FROM entries WHERE "
              "ns_id = ? AND deleted = 0 AND (fold = ? OR "
              "substr(CAST(fold AS BLOB), 1, ?) = CAST(? AS BLOB)) "
              "ORDER BY fold");
  s.bind(1, static_cast<int64_t>(ns))
      .bind(2, fold)
      .bind(3, static_cast<int64_t>(below.size()))
      .bind(4, below);
  while (s.step() == SQLITE_ROW) {
    row r;
    r.ns = ns;
    r.path = s.text(0);
    r.is_dir = s.integer(1) != 0;
    r.size = static_cast<uint64_t>(s.integer(2));
    r.mtime = s.integer(3);
    r.gcid = s.text(4);
    out.push_back(std::move(r));
  }
  return out;
}

// Stores the row under its folded path with a fresh version. REPLACE takes over an older row or
// tombstone of the same path, which relies on a unique key over ns_id and fold; a name removed and
// made again thus has one row, live once more.
void account_store::write_row(const row& r) {
  const int64_t version = bump(r.ns);
  statement s(
      *cache_, db_,
      "INSERT OR REPLACE INTO entries (ns_id, fold, path, is_dir, "
      "size, mtime, gcid, version, deleted) VALUES (?,?,?,?,?,?,?,?,0)");
  s.bind(1, static_cast<int64_t>(r.ns))
      .bind(2, ascii_fold(r.path))
      .bind(3, r.path)
      .bind(4, int64_t{r.is_dir})
      .bind(5, static_cast<int64_t>(r.size))
      .bind(6, r.mtime)
      .bind_blob(7, r.gcid)
      .bind(8, version)
      .step();
}

// Marks a single row as deleted and gives it a new version, which places the removal after
// whatever a client has already read. Entries below a folder are not touched, so callers walk the
// subtree and call this for each row.
void account_store::tombstone(uint64_t ns, std::string_view rel) {
  const int64_t version = bump(ns);
  statement s(*cache_, db_,
              "UPDATE entries SET deleted = 1, version = ? WHERE ns_id = ? "
              "AND fold = ?");
  s.bind(1, version).bind(2, static_cast<int64_t>(ns)).bind(3, ascii_fold(rel));
  s.step();
}

// Carries the subtree of `from` over to `to`, keeping sizes, times and gcid. It makes no checks,
// so the callers must have ruled out clashes and a target inside the source.
int account_store::transfer(const located& from,
                            const located& to,
                            bool keep_source) {
  // Read in full before the first write, so rows written below are not picked up as sources.
  const std::vector<row> rows = subtree(from.ns, from.rel);
  for (const row& r : rows) {
    row moved = r;
    moved.ns = to.ns;
    moved.path = rebase(r.path, from.rel, to.rel);
    // When "/Docs" becomes "/docs" both have the same folded key, and write_row replaces the row
    // in place. A tombstone would be overwritten at once and only use up a version.
    if (!keep_source &&
        !(from.ns == to.ns && ascii_fold(moved.path) == ascii_fold(r.path)))
      tombstone(r.ns, r.path);
    write_row(moved);
  }
  return 0;
}

// Finds a free path at the user's top for a shared folder: "/Photos", then "/Photos (2)", "/Photos
// (3)" and so on. Both live root entries and accepted mounts block a name, because a mount has no
// entry in the root namespace.
std::string account_store::mount_name(uint64_t user, const std::string& name) {
  const uint64_t root = root_ns(user);
  for (int n = 1;; ++n) {
    const std::string candidate =
        "/" + name + (n == 1 ? std::string() : " (" + std::to_string(n) + ")");
    bool taken = live(root, candidate).has_value();
    statement s(db_,
                "SELECT mount_path FROM memberships WHERE user_id = ? AND "
                "state = 'accepted'");
    s.bind(1, static_cast<int64_t>(user));
    while (!taken && s.step() == SQLITE_ROW)
      taken = ascii_fold(s.text(0)) == ascii_fold(candidate);
    if (!taken)
      return candidate;
  }
}

// The reverse of locate: with the mount "/Team", "/a" becomes "/Team/a" and the top becomes
// "/Team". Without an accepted membership, as for the root namespace, the path comes back
// unchanged.
std::string account_store::display_path(uint64_t user,
                                        uint64_t ns,
                                        const std::string& rel) {
  statement s(*cache_, db_,
              "SELECT mount_path FROM memberships WHERE user_id = ? AND "
              "ns_id = ? AND state = 'accepted'");
  s.bind(1, static_cast<int64_t>(user)).bind(2, static_cast<int64_t>(ns));
  if (s.step() != SQLITE_ROW)
    return rel;
  return rel == "/" ? s.text(0) : s.text(0) + rel;
}

// ---- operations

int account_store::make_dir(uint64_t user, std::string_view path) {
  std::lock_guard lock(mutex_);
  auto at = locate(user, path);
  // The top, the user's own or that of a mount, already exists, so it is a clash; a path locate
  // refuses is reported as not found.
  if (!at || at->rel == "/")
    return at ? kErrNameClash : kErrNotFound;
  // Missing parents are not created, so a nested path has to be built from the outside in.
  if (!is_dir_or_top(at->ns, parent_of(at->rel)))
    return kErrNotFound;
  if (live(at->ns, at->rel))
    return kErrNameClash;
  row r;
  r.ns = at->ns;
  r.path = at->rel;
  r.is_dir = true;
  r.mtime = state_.now();
  write_row(r);
  return 0;
}

int account_store::put_file(uint64_t user,
                            std::string_view path,
                            uint64_t size,
                            std::string_view gcid) {
  std::lock_guard lock(mutex_);
  auto at = locate(user, path);
  if (!at || at->rel == "/" || !is_dir_or_top(at->ns, parent_of(at->rel)))
    return kErrNotFound;
  // An existing file is replaced, along with the case of its stored name; only a folder of that
  // name stands in the way.
  auto old = live(at->ns, at->rel);
  if (old && old->is_dir)
    return kErrNameClash;
  row r;
  r.ns = at->ns;
  r.path = at->rel;
  r.size = size;
  r.mtime = state_.now();
  r.gcid = std::string(gcid);
  write_row(r);
  return 0;
}

int account_store::rename(uint64_t user,
                          std::string_view path,
                          std::string_view name) {
  // The slash is tested separately because valid_path would accept "a/b" as two good parts, and
  // the rename would then turn into a move.
  if (name.find('/') != std::string_view::npos ||
      !valid_path("/" + std::string(name)))
    return kErrNotFound;
  std::lock_guard lock(mutex_);
  auto at = locate(user, path);
  if (!at || at->rel == "/" || !live(at->ns, at->rel))
    return kErrNotFound;
  const located to{at->ns, join(parent_of(at->rel), std::string(name))};
  // A change of case alone finds the entry itself under the new name, which must not count as a
  // clash.
  if (ascii_fold(to.rel) != ascii_fold(at->rel) && live(to.ns, to.rel))
    return kErrNameClash;
  return transfer(*at, to, false);
}

int account_store::move(uint64_t user,
                        const std::vector<std::string>& sources,
                        std::string_view target) {
  return transfer_into(user, sources, target, false);
}

int account_store::copy(uint64_t user,
                        const std::vector<std::string>& sources,
                        std::string_view target) {
  return transfer_into(user, sources, target, true);
}

// Every source is checked before any is moved or copied.
int account_store::transfer_into(uint64_t user,
                                 const std::vector<std::string>& sources,
                                 std::string_view target,
                                 bool keep_source) {
  std::lock_guard lock(mutex_);
  auto dst = locate(user, target);
  if (!dst || !is_dir_or_top(dst->ns, dst->rel))
    return kErrNotFound;
  // Filled completely before the first transfer, so an error on the last source leaves the tree as
  // it was.
  std::vector<std::pair<located, located>> plan;
  for (const std::string& source : sources) {
    auto from = locate(user, source);
    if (!from || from->rel == "/" || !live(from->ns, from->rel))
      return kErrNotFound;
    const located to{dst->ns, join(dst->rel, name_of(from->rel))};
    // Moving an entry to the folder it is in succeeds without a change. A copy to the same folder
    // is not skipped and ends as a clash, because the source itself holds the name.
    if (!keep_source && from->ns == to.ns &&
        ascii_fold(from->rel) == ascii_fold(to.rel))
      continue;  // already there
    // Moving "/a" into "/a/b" would write "/a/b/a" and tombstone "/a" and "/a/b", leaving live
    // entries under folders that are gone. Copies are refused as well.
    if (from->ns == dst->ns && inside(dst->rel, from->rel))
      return kErrNameClash;  // into itself
    if (live(to.ns, to.rel))
      return kErrNameClash;
    plan.emplace_back(*from, to);
  }
  for (const auto& [from, to] : plan)
    transfer(from, to, keep_source);
  return 0;
}

int account_store::remove(uint64_t user,
                          const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  // All paths are checked before the first tombstone, so one missing path means that nothing is
  // removed.
  std::vector<located> plan;
  for (const std::string& path : paths) {
    auto at = locate(user, path);
    if (!at || at->rel == "/" || !live(at->ns, at->rel))
      return kErrNotFound;
    plan.push_back(*at);
  }
  for (const located& at : plan) {
    // Paths may overlap: with "/a" and "/a/b" both named, the first subtree takes "/a/b" along,
    // and the second finds no live rows and adds no further versions.
    for (const row& r : subtree(at.ns, at.rel))
      tombstone(r.ns, r.path);
  }
  return 0;
}

std::vector<tree_entry> account_store::list(uint64_t user) {
  std::vector<tree_entry> out;
  std::lock_guard lock(mutex_);
  const uint64_t root = root_ns(user);
  // The flag marks the user's own root, whose paths need no mount prefix and whose entries carry
  // nsid 0, the number the sync methods also take for the root.
  std::vector<std::pair<uint64_t, bool>> spaces = {{root, true}};
  {
    statement s(db_,
                "SELECT ns_id FROM memberships WHERE user_id = ? AND "
                "state = 'accepted'");
    s.bind(1, static_cast<int64_t>(user));
    while (s.step() == SQLITE_ROW)
      spaces.emplace_back(static_cast<uint64_t>(s.integer(0)), false);
  }
  for (const auto& [ns, own] : spaces) {
    for (const row& r : subtree(ns, "/")) {
      tree_entry e;
      e.path = own ? r.path : display_path(user, ns, r.path);
      e.is_dir = r.is_dir;
      e.size = r.size;
      e.mtime = r.mtime;
      e.gcid = r.gcid;
      e.nsid = own ? 0 : ns;
      out.push_back(std::move(e));
    }
  }
  // Each namespace arrives sorted, but mounted entries belong between the user's own, so the
  // joined list is sorted again by folded full path.
  std::sort(out.begin(), out.end(),
            [](const tree_entry& a, const tree_entry& b) {
              return ascii_fold(a.path) < ascii_fold(b.path);
            });
  return out;
}

// ---- commits

int account_store::commit_entry(uint64_t user,
                                std::string_view path,
                                bool is_dir,
                                uint64_t size,
                                int64_t mtime,
                                std::string_view gcid) {
  std::lock_guard lock(mutex_);
  auto at = locate(user, path);
  if (!at)
    return kErrNotFound;
  if (at->rel == "/")
    return is_dir ? kErrNameClash : kErrNotFound;
  if (!is_dir_or_top(at->ns, parent_of(at->rel)))
    return kErrNotFound;
  const auto old = live(at->ns, at->rel);
  // A folder where a file goes, or the other way, clashes; a folder that
  // is there already is left as it is.
  if (old && (old->is_dir != is_dir))
    return kErrNameClash;
  // Committing a folder that exists takes no new version, so repeating the commit gives clients
  // nothing to fetch.
  if (old && is_dir)
    return 0;
  row r;
  r.ns = at->ns;
  r.path = at->rel;
  r.is_dir = is_dir;
  // A file keeps the time the client gave, not the moment the server wrote
  // it; a folder made now has the server's time.
  r.mtime = is_dir ? state_.now() : mtime;
  // A folder keeps size 0 and an empty gcid, whatever the caller passed for them.
  if (!is_dir) {
    r.size = size;
    r.gcid = std::string(gcid);
  }
  write_row(r);
  return 0;
}

// Looks up many files under one lock. The result is keyed by the folded path as asked for, so
// callers must fold a path to find it, while the entry inside has the stored case. Folders,
// missing paths and invalid ones are simply absent.
std::map<std::string, tree_entry> account_store::files_at(
    uint64_t user,
    const std::vector<std::string>& paths) {
  std::map<std::string, tree_entry> out;
  std::lock_guard lock(mutex_);
  const uint64_t root = root_ns(user);
  for (const std::string& path : paths) {
    std::string key = ascii_fold(path);
    // "/A.txt" and "/a.txt" share a key, so the second spelling of a file already found is not
    // looked up again.
    if (out.count(key))
      continue;
    const auto at = locate(user, path);
    if (!at || at->rel == "/")
      continue;
    const auto r = live(at->ns, at->rel);
    if (!r || r->is_dir)
      continue;
    tree_entry e;
    e.path = at->ns == root ? r->path : display_path(user, at->ns, r->path);
    e.size = r->size;
    e.mtime = r->mtime;
    e.gcid = r->gcid;
    e.nsid = at->ns == root ? 0 : at->ns;
    out.emplace(std::move(key), std::move(e));
  }
  return out;
}

// Tells whether a live entry lies strictly below `path`, in the user's root or in an accepted
// mount. A range over the folded paths and LIMIT 1 let it stop at the first hit instead of reading
// the subtree.
bool account_store::holds_below(uint64_t user, std::string_view path) {
  const std::string prefix = ascii_fold(path) + "/";
  std::lock_guard lock(mutex_);
  // Whether a live entry of the namespace has a folded path that begins
  // with `start` (a text ending in "/"): the paths from `start` up to the
  // same text with its last "/" raised to "0", as bytes.
  auto any_from = [&](uint64_t ns, const std::string& start) {
    statement s(*cache_, db_,
                "SELECT 1 FROM entries WHERE ns_id = ? AND fold >= ? AND "
                "fold < ? AND deleted = 0 LIMIT 1");
    // "0" is the byte right after "/", so "/docs/" gives the range from "/docs/" up to but not
    // including "/docs0". A start of "/" ends at "0" and covers the whole namespace.
    s.bind(1, static_cast<int64_t>(ns))
        .bind(2, start)
        .bind(3, start.substr(0, start.size() - 1) + "0");
    return s.step() == SQLITE_ROW;
  };
  if (any_from(root_ns(user), prefix))
    return true;
  // A shared folder shows its entries at its mount path.
  std::vector<std::pair<uint64_t, std::string>> mounts;
  {
    statement s(*cache_, db_,
                "SELECT ns_id, mount_path FROM memberships WHERE user_id = ? "
                "AND state = 'accepted'");
    s.bind(1, static_cast<int64_t>(user));
    while (s.step() == SQLITE_ROW)
      mounts.emplace_back(static_cast<uint64_t>(s.integer(0)),
                          ascii_fold(s.text(1)));
  }
  for (const auto& [ns, mount] : mounts) {
    // A mount below the asked path, such as "/a/team" for the prefix "/a/", counts if it holds any
    // entry; an empty shared folder does not count by itself.
    if (mount.size() >= prefix.size()) {
      if (mount.compare(0, prefix.size(), prefix) == 0 && any_from(ns, "/"))
        return true;
    } else if (prefix.compare(0, mount.size(), mount) == 0 &&
               any_from(ns, prefix.substr(mount.size()))) {
      // Here the asked path lies at or in the mount: mount "/a" and prefix "/a/b/" search for
      // "/b/". A mount "/a" also begins the prefix "/ab/", but the rest "b/" has no leading slash
      // and matches no stored path.
      return true;
    }
  }
  return false;
}

// Groups the tree changes made during its lifetime into one transaction and holds mutex_
// throughout. The store's methods lock that mutex again on the same thread, so it has to be one a
// thread can take repeatedly.
account_store::batch::batch(account_store& store)
    : store_(store), hold_(store.mutex_) {
  // Autocommit is off while a transaction is open, so a batch inside another begins nothing and
  // leaves the commit to the outer one. IMMEDIATE takes the database's write lock at the start,
  // not at the first change.
  if (store_.db_ && sqlite3_get_autocommit(store_.db_))
    began_ = store_.exec("BEGIN IMMEDIATE", nullptr);
}

// The lock member is released only after this body has run, so no other thread gets between the
// last change and the COMMIT.
account_store::batch::~batch() {
  if (!began_)
    return;
  std::string error;
  if (!store_.exec("COMMIT", &error)) {
    std::fprintf(stderr, "cloud_server: tree changes not saved: %s\n",
                 error.c_str());
    // A failed COMMIT can leave the transaction open; rolling back returns the connection to
    // autocommit, which the next batch tests for.
    store_.exec("ROLLBACK", nullptr);
    // Sums cached by used_space during the batch may include rows that were just undone, so the
    // counter moves on to make them stale.
    ++store_.tree_generation_;
  }
}

// Filters the result of list, so hits come in folded path order and `limit` keeps the first of
// them. One matching keyword is enough, and only the last part of the path is compared, not the
// folders above it.
std::vector<tree_entry> account_store::search(
    uint64_t user,
    const std::vector<std::string>& keywords,
    std::string_view base,
    size_t limit) {
  std::vector<tree_entry> out;
  if (!valid_path(base))
    return out;
  for (tree_entry& e : list(user)) {
    if (out.size() >= limit)
      break;
    if (!inside(e.path, std::string(base)) || e.path == base)
      continue;
    const std::string name = ascii_fold(name_of(e.path));
    const bool hit = std::any_of(
        keywords.begin(), keywords.end(), [&](const std::string& k) {
          // An empty keyword is skipped because it would be found in every name.
          return !k.empty() && name.find(ascii_fold(k)) != std::string::npos;
        });
    if (hit)
      out.push_back(std::move(e));
  }
  return out;
}

// Turns a folder of the user's own root into a namespace of its own: its contents move there, the
// owner gets an accepted membership at the old path, and the invitees get pending ones. `statuses`
// is filled even when the call then fails on the folder.
int account_store::share_folder(
    uint64_t user,
    std::string_view path,
    std::string_view note,
    const std::vector<std::string>& invitees,
    uint64_t* nsid,
    std::vector<std::pair<std::string, int>>* statuses) {
  std::vector<std::pair<uint64_t, std::string>> members;
  const std::vector<account_info> accounts = state_.accounts();
  for (const std::string& name : invitees) {
    // An invitee is named by account name, e-mail address or phone number
    // (the client sends addresses and numbers).
    auto a = state_.find_account(name);
    // Tried only when the account name did not match. An empty name is kept out, since it would
    // equal the e-mail or phone field of an account that has none.
    for (size_t i = 0; !a && !name.empty() && i < accounts.size(); ++i) {
      if (accounts[i].email == name || accounts[i].phone == name)
        a = accounts[i];
    }
    // Naming oneself is reported as 1, like an unknown account, and adds no member.
    const bool known = a && a->user_id != user;
    statuses->emplace_back(name, known ? 0 : 1);
    if (known)
      members.emplace_back(a->user_id, name);
  }
  std::lock_guard lock(mutex_);
  const uint64_t root = root_ns(user);
  auto at = locate(user, path);
  // A folder that already lies in a shared namespace, or the top itself, cannot be shared.
  if (!at || at->ns != root || at->rel == "/")
    return kErrNotFound;
  auto folder = live(root, at->rel);
  if (!folder || !folder->is_dir)
    return kErrNotFound;
  const int64_t now = state_.now();
  statement add(db_,
                "INSERT INTO namespaces (ns_id, owner, version, created, root,"
                " note) SELECT COALESCE(MAX(ns_id) + 1, 5001), ?, 1, ?, 0, ? "
                "FROM namespaces");
  add.bind(1, static_cast<int64_t>(user)).bind(2, now).bind(3, note).step();
  // Read before the rows are moved, because the inserts in write_row change the connection's last
  // rowid.
  const uint64_t ns = static_cast<uint64_t>(sqlite3_last_insert_rowid(db_));
  for (const row& r : subtree(root, at->rel)) {
    // Clients that follow the root see the contents go away there, while the new namespace hands
    // out the same entries under its own versions: "/Team/a" becomes "/a".
    tombstone(root, r.path);
    if (ascii_fold(r.path) == ascii_fold(at->rel))
      continue;  // the folder itself becomes the namespace's top
    row moved = r;
    moved.ns = ns;
    moved.path = rebase(r.path, at->rel, "/");
    write_row(moved);
  }
  // Mounted at the folder's former path, the entries keep their place for the owner, and locate
  // now leads there into the new namespace.
  statement owner(db_,
                  "INSERT INTO memberships (ns_id, user_id, state, mount_path,"
                  " inviter, created) VALUES (?, ?, 'accepted', ?, ?, ?)");
  owner.bind(1, static_cast<int64_t>(ns))
      .bind(2, static_cast<int64_t>(user))
      .bind(3, folder->path)
      .bind(4, static_cast<int64_t>(user))
      .bind(5, now)
      .step();
  for (const auto& [id, name] : members) {
    // IGNORE covers a person named twice, say by e-mail and by phone, given a unique key over
    // namespace and user. The mount path stays empty until answer_invitation picks one.
    statement m(db_,
                "INSERT OR IGNORE INTO memberships (ns_id, user_id, state, "
                "mount_path, inviter, created) VALUES (?, ?, 'invited', '', "
                "?, ?)");
    m.bind(1, static_cast<int64_t>(ns))
        .bind(2, static_cast<int64_t>(id))
        .bind(3, static_cast<int64_t>(user))
        .bind(4, now)
        .step();
  }
  *nsid = ns;
  return 0;
}

// Works only on a pending invitation, so a second answer gives kErrNotFound. The owner's mount
// path supplies the folder's name, and the member's own path may differ from it, as in "/Team
// (2)".
int account_store::answer_invitation(uint64_t user,
                                     uint64_t nsid,
                                     int actiontype) {
  std::lock_guard lock(mutex_);
  std::string folder_name;
  {
    statement s(db_,
                "SELECT o.mount_path FROM memberships m JOIN namespaces n ON "
                "n.ns_id = m.ns_id JOIN memberships o ON o.ns_id = n.ns_id "
                "AND o.user_id = n.owner WHERE m.ns_id = ? AND m.user_id = ? "
                "AND m.state = 'invited'");
    s.bind(1, static_cast<int64_t>(nsid)).bind(2, static_cast<int64_t>(user));
    if (s.step() != SQLITE_ROW)
      return kErrNotFound;
    folder_name = name_of(s.text(0));
  }
  // The first two parameters depend on the answer and the last two are bound after it. Any action
  // other than the accepting ones refuses.
  statement u(db_,
              "UPDATE memberships SET state = ?, mount_path = ? WHERE "
              "ns_id = ? AND user_id = ?");
  // The client sends 201 to accept and 202 to refuse; 1 accepts too.
  if (actiontype == 1 || actiontype == 201)
    u.bind(1, "accepted").bind(2, mount_name(user, folder_name));
  else
    u.bind(1, "removed").bind(2, "");
  u.bind(3, static_cast<int64_t>(nsid)).bind(4, static_cast<int64_t>(user));
  u.step();
  return 0;
}

// Collects the folders under the lock, lets go of it to ask for the accounts, then locks again to
// add the members. Memberships can change in between, so the member list may be newer than the
// count beside it.
std::vector<shared_folder> account_store::shared_folders(uint64_t user) {
  std::vector<shared_folder> out;
  // Runs parallel to `out`: the id at index i belongs to the folder at index i and is turned into
  // a name further down.
  std::vector<uint64_t> inviters;
  {
    std::lock_guard lock(mutex_);
    // The count leaves out the owner and those who refused, whereas the member list read later
    // holds every membership with its state.
    statement s(db_,
                "SELECT m.ns_id, m.state, m.mount_path, m.inviter, m.created,"
                " o.mount_path, (SELECT COUNT(*) FROM memberships c WHERE "
                "c.ns_id = m.ns_id AND c.user_id != n.owner AND c.state != "
                "'removed') FROM memberships m JOIN namespaces n ON n.ns_id = "
                "m.ns_id JOIN memberships o ON o.ns_id = n.ns_id AND "
                "o.user_id = n.owner WHERE m.user_id = ? AND m.state IN "
                "('invited', 'accepted') ORDER BY m.ns_id");
    s.bind(1, static_cast<int64_t>(user));
    while (s.step() == SQLITE_ROW) {
      shared_folder f;
      f.nsid = static_cast<uint64_t>(s.integer(0));
      f.state = s.text(1);
      // A pending invitation has no mount path yet, so the folder is shown under the name it has
      // at the owner's.
      f.path = f.state == "accepted" ? s.text(2) : "/" + name_of(s.text(5));
      f.created = s.integer(4);
      f.invited = static_cast<int>(s.integer(6));
      inviters.push_back(static_cast<uint64_t>(s.integer(3)));
      out.push_back(std::move(f));
    }
  }
  const auto accounts = state_.accounts();
  auto name_of_user = [&](uint64_t id) {
    for (const auto& a : accounts) {
      if (a.user_id == id)
        return a.name;
    }
    return std::string();
  };
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].inviter = name_of_user(inviters[i]);
    statement m(db_,
                "SELECT user_id, state FROM memberships WHERE ns_id = ? "
                "ORDER BY rowid");  // the owner, then invitees as invited
    m.bind(1, static_cast<int64_t>(out[i].nsid));
    while (m.step() == SQLITE_ROW) {
      out[i].members.emplace_back(
          name_of_user(static_cast<uint64_t>(m.integer(0))), m.text(1));
    }
  }
  return out;
}

// Sums the live files of every namespace the user owns, folders shared by them included; what
// others share with the user counts for its owner. The sum is reused until tree_generation_
// changes, which a change in any user's tree brings about.
uint64_t account_store::used_space(uint64_t user) {
  std::lock_guard lock(mutex_);
  auto known = used_space_.find(user);
  if (known != used_space_.end() &&
      known->second.generation == tree_generation_)
    return known->second.bytes;
  statement s(db_,
              "SELECT COALESCE(SUM(e.size), 0) FROM entries e JOIN namespaces "
              "n ON n.ns_id = e.ns_id WHERE n.owner = ? AND e.deleted = 0 AND "
              "e.is_dir = 0");
  s.bind(1, static_cast<int64_t>(user));
  if (s.step() != SQLITE_ROW)
    return 0;  // not kept: the next call reads again
  const uint64_t bytes = static_cast<uint64_t>(s.integer(0));
  used_space_[user] = {tree_generation_, bytes};
  return bytes;
}

// The counters cover the whole connection and are read without a reset, so the cost of one
// operation is the difference between two calls, provided nothing else uses the database in
// between.
uint64_t account_store::pages_looked_at() {
  std::lock_guard lock(mutex_);
  int hits = 0, misses = 0, highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
  return static_cast<uint64_t>(hits) + static_cast<uint64_t>(misses);
}

bool account_store::exists(uint64_t user, std::string_view path) {
  std::lock_guard lock(mutex_);
  auto at = locate(user, path);
  // The top counts as existing although no row stands for it.
  return at && (at->rel == "/" || live(at->ns, at->rel).has_value());
}

}  // namespace cloud
