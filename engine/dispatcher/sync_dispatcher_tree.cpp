// The cloud tree on the sync thread: the ping and what its reply asks for,
// the get-tree and update results turned into journal batches and queued
// paths, and the refreshed file information of the download queue.
//
// Every server path of a reply reaches the disk only through
// checked_local_path: the reply's namespace path and entry names are joined
// and the result must be a valid server path (no empty, "." or ".." name, no
// control character, no backslash inside a name) whose local path lies inside
// the sync folder. An entry that fails is left in the reply and never
// recorded.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/seen_records.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/neutral_tree_links.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/protocol/sync_wire.h"
#include "engine/update/update_agent.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr char16_t kMembershipTip[] =
    u"UPDATE_VIP_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
constexpr uint32_t kPingRetryLimitS = 40;

tree_links& standalone_tree_links() {
  static tree_links* links = new neutral_tree_links();
  return *links;
}

int64_t engine_now() {
  return wire_seconds_to_filetime(static_cast<uint64_t>(std::time(nullptr)));
}

std::string empty_hash() {
  return std::string(20, '\xff');
}

}  // namespace

// The namespace path joined with an entry's name; the protocol gives names
// with or without their leading "/".
void join_tree_path(const std::u16string& base,
                    const std::u16string& name,
                    std::u16string* out) {
  if (name.empty()) {
    out->assign(base.empty() ? std::u16string_view(u"/") : base);
    return;
  }
  out->assign(base);
  if (name.front() != u'/')
    out->push_back(u'/');
  out->append(name);
}

std::u16string join_tree_path(const std::u16string& base,
                              const std::u16string& name) {
  std::u16string path;
  join_tree_path(base, name, &path);
  return path;
}

// The one gate between a server path from the cloud and the local disk.
bool checked_local_path(const std::u16string& server, local_path* out) {
  if (!is_valid_server_path(server))
    return false;
  return server_to_local_path(server_path(server), out);
}

tree_links& sync_dispatcher::tree() const {
  return tree_links_ ? *tree_links_ : standalone_tree_links();
}

// --- Ping ---

void sync_dispatcher::send_ping() {
  if (halted)
    return;
  if (get_tree_in_flight || ping_in_flight) {
    tree().complete_cloud_operations(1);
    return;
  }
  if (sync_root.empty())
    return;
  ping_in_flight = true;
  BuildStatusJson();
  std::vector<std::pair<int64_t, int32_t>> items = {{0, root_version}};
  std::vector<tree_namespace> rows;
  tree().namespaces(&rows);
  for (const tree_namespace& r : rows)
    items.emplace_back(r.id, r.version);
  if (!tree().send_ping(account.session_id, items))
    ping_in_flight = false;  // nothing went out, so no reply will clear it
}

void sync_dispatcher::request_get_tree() {
  if (halted || get_tree_in_flight || ping_in_flight || !scan_complete)
    return;
  get_tree_in_flight = true;
  BuildStatusJson();
  // Own commits are told apart from the listing only above a stored root
  // version: a listing from none (a new or reset folder) takes every entry
  // from the journal.
  int32_t stored_root = 0;
  if (!links().root_version(&stored_root) || stored_root <= 0 ||
      stored_root < root_version)
    own_committed.clear();
  own_committed.update_requested();
  std::vector<update_request_item> items;
  for (const tree_request& r : tree_requests) {
    update_request_item i;
    i.skip = r.enabled ? 0 : 1;
    i.flag = r.flag;
    i.from_version = static_cast<uint32_t>(r.version);
    i.to_version = i.from_version + 10000;
    i.folder_id = static_cast<uint64_t>(r.namespace_id);
    i.folder_name = r.path;
    items.push_back(std::move(i));
  }
  tree().start_update(account.session_id, items);
}

void sync_dispatcher::refresh_cloud_tree() {
  // Re-posting the refresh until the running request ends would spin the
  // sync thread; the ping's reply advances the waiting operations and the
  // applied update completes them.
  if (halted || get_tree_in_flight || ping_in_flight)
    return;
  if (account.session_id.empty())
    return;
  tree_requests.clear();
  tree_request root;
  root.version = root_version;
  tree_requests.push_back(root);
  std::vector<tree_namespace> rows;
  tree().namespaces(&rows);
  for (const tree_namespace& row : rows) {
    tree_request r;
    r.version = row.version;
    r.namespace_id = row.id;
    r.path = row.path;
    tree_requests.push_back(std::move(r));
  }
  request_get_tree();
}

void sync_dispatcher::notify_ping_success(const ping_reply& reply) {
  if (reply.membership_changed != 0)
    PostATipAsync(17, kMembershipTip, u"");
  tree_requests.clear();
  ping_in_flight = false;
  if (cloud_unreachable) {
    cloud_unreachable = false;
    BuildStatusJson();
  }
  {
    update_account_info([&](account_info& shared) {
      shared.email_activated = reply.email_activated;
      shared.phone_activated = reply.phone_activated;
    });
    account.email_activated = reply.email_activated;
    account.phone_activated = reply.phone_activated;
  }
  tree().notify_net_disk_status(reply.total_space, reply.used_space, 1);
  std::vector<std::u16string> ignore_list;
  tree().selective_sync_ignore_list(&ignore_list);
  if (!reply.address.empty() && reply.address != "0.0.0.0")
    auto_login(account.user_name, account.refresh_token);
  if (!scan_complete)
    return;

  std::map<int64_t, tree_namespace> working;
  {
    std::vector<tree_namespace> rows;
    tree().namespaces(&rows);
    for (tree_namespace& r : rows)
      working[r.id] = std::move(r);
  }
  bool changed = false;
  bool shared_changed = false;
  std::vector<int64_t> new_shared;
  auto excluded_by_list = [&](const std::u16string& path) {
    for (const std::u16string& p : ignore_list) {
      if (path == p ||
          (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
           path[p.size()] == u'/'))
        return true;
    }
    return false;
  };

  for (const ping_namespace& rec : reply.namespaces) {
    tree_namespace row;
    const bool known = rec.id != 0 && tree().find_namespace(rec.id, &row);
    bool root_ready = false;
    if (known) {
      file_journal_entry e;
      root_ready = !row.marked &&
                   tree().journal_entry(server_path(row.path), &e) &&
                   (e.local.state == kLocalStatePending ||
                    e.local.state == kLocalStateFailed);
      working.erase(rec.id);
    }
    switch (rec.kind) {
      case 0:
        if (root_version < rec.version) {
          tree().complete_cloud_operations(2);
          changed = true;
        } else {
          tree().complete_cloud_operations(1);
        }
        break;
      case 1:
        if (!shared_changed &&
            std::find(shared_namespaces.begin(), shared_namespaces.end(),
                      rec.id) == shared_namespaces.end())
          shared_changed = true;
        new_shared.push_back(rec.id);
        break;
      case 3: {
        const server_path path(rec.path);
        const bool ignored = tree().is_ignored_by_selective_sync(path, true);
        file_journal_entry e;
        const bool has_entry = tree().journal_entry(path, &e);
        tree_request req;
        req.enabled = 1;
        req.namespace_id = rec.id;
        req.path = rec.path;
        const bool local_deletion =
            has_entry && !e.path.empty() && e.local.state == kLocalStateDeleted;
        if (!ignored && local_deletion) {
          req.flag = 1;
          req.version = rec.version;
        } else if (known) {
          if (root_ready) {
            req.flag = 1;
            req.version = rec.version;
          } else if (rec.path != row.path && rec.version < row.version) {
            req.flag = 0;
            req.version = 0;
          } else if (rec.path != row.path) {
            tree().remove_namespace_and_marks(path, rec.id);
            register_namespace(
                tree_namespace{rec.id, rec.version, rec.path, false}, false);
            if (!excluded_by_list(rec.path))
              tree().drop_pending_updates_below(path);
            changed = true;
            req.flag = 0;
            req.version = 0;
          } else {
            req.flag = 0;
            req.version = row.version;
            if (rec.version > row.version)
              changed = true;
          }
        } else {
          // An entry that another namespace holds locally.
          const bool other_namespace = has_entry && e.path.empty() &&
                                       e.local.state != 0 && e.local.ns != 0 &&
                                       e.local.ns != rec.id;
          if (other_namespace) {
            req.flag = 1;
            req.version = rec.version;
          } else {
            register_namespace(
                tree_namespace{rec.id, rec.version, rec.path, false}, false);
            changed = true;
            req.flag = 0;
            req.version = 0;
          }
        }
        tree_requests.push_back(std::move(req));
        break;
      }
      case 4:
        if (known && !root_ready) {
          tree().remove_namespace_and_marks(server_path(row.path), rec.id);
          changed = true;
        }
        break;
      default:
        break;
    }
  }
  for (const auto& [id, row] : working) {
    tree().remove_namespace_and_marks(server_path(row.path), id);
    changed = true;
  }
  if (changed) {
    tree_request root;
    root.flag = 0;
    root.enabled = 1;
    root.version = root_version;
    root.namespace_id = 0;
    root.path = u"/";
    tree_requests.push_back(root);
    request_get_tree();
  } else {
    first_listing_pending = 0;
    // No update follows the start-up comparison: what it read goes.
    tree().drop_journal_seen();
    if (facade_)
      facade_->Fire_OnNotifySelectSync();
    release_commit_conflicts();
    // Nothing to list: where nothing else is left, "up to date" now.
    report_on_rest();
  }
  shared_namespaces = std::move(new_shared);
  if (shared_changed)
    tree().show_shared_folders_tip(shared_namespaces.size());
  tree().refresh_usb_server_info();
}

uint32_t sync_dispatcher::next_ping_retry_ms() {
  ++ping_retry_count;
  uint32_t seconds = 2 * ping_retry_count;
  if (seconds > kPingRetryLimitS) {
    ping_retry_count = 1;
    seconds = 2;
  }
  return seconds * 1000;
}

void sync_dispatcher::notify_ping_failed(int32_t kind,
                                         const ping_reply* reply) {
  ping_in_flight = false;
  if (!scan_complete)
    return;
  if (kind == 122) {
    cloud_unreachable = false;  // it answered
    if (!reply)
      return;
    switch (reply->result) {
      case 10211:
      case 10212:
        pause_sync(false);
        links().stop_uploads();
        links().stop_downloads();
        report_signed_out(10211);
        break;
      case 10223:
        halt();
        break;
      case 10301:
      case 10302:
      case 10303:
      case 10304:
      case 10401:
        auto_login(account.user_name, account.refresh_token);
        break;
      default:
        break;
    }
    return;
  }
  const uint32_t delay = next_ping_retry_ms();
  if (!ping_retry_timer.is_running()) {
    ping_retry_timer.start(FROM_HERE_NAMED("sync_dispatcher::ping_retry"),
                           delay, [this] { send_ping(); });
    ping_retry_due_tick = platform::tick_count() + delay;
  }
  // No answer at all: the client says so, with the time of the next try.
  cloud_unreachable = true;
  BuildStatusJson();
}

void sync_dispatcher::check_cloud_reachable() {
  if (ping_retry_timer.is_running() || !scan_complete)
    return;
  send_ping();
}

int64_t sync_dispatcher::unreachable_retry_seconds() const {
  if (!cloud_unreachable)
    return -1;
  // Unsigned difference: a due tick already passed reads as a large value.
  const uint32_t left = ping_retry_due_tick - platform::tick_count();
  if (!ping_retry_timer.is_running() || left > 0x7fffffffu)
    return 0;
  return (left + 999) / 1000;
}

// --- Shared steps ---

bool sync_dispatcher::register_namespace(const tree_namespace& row,
                                         bool exists_locally) {
  const server_path path(row.path);
  local_path local;
  const bool path_ok = checked_local_path(row.path, &local);
  local_path invalid;
  const bool names_ok = path_ok && find_invalid_ancestor(local, &invalid);
  if (!names_ok && !exists_locally) {
    notify_invalid_file_ignored(path_ok ? invalid.str() : row.path);
    return true;
  }
  if (!path_ok)
    return true;  // never a folder outside the sync folder
  tree().adopt_shared_folder(path, row.id, true, !exists_locally);
  tree_download_record r;
  r.is_dir = 1;
  r.base = kNoTreeUrl;
  r.size = 0;
  r.hash = empty_hash();
  r.server_path = row.path;
  r.path_hash = make_path_hash(path);
  r.namespace_id = row.id;
  r.mtime = engine_now();
  if (!exists_locally) {
    tree().record_server_change_batch({r});
    tree().create_folders({path});
  } else {
    tree().record_commit_results({r});
  }
  return true;
}

void sync_dispatcher::split_tree_update(tree_download_list* downloads,
                                        tree_delete_list* deletions,
                                        tree_download_list* third,
                                        tree_delete_list* fourth) {
  tree_download_list kept;
  for (tree_download_record& r : *downloads) {
    const server_path p(r.server_path);
    if (!tree().is_ignored_by_selective_sync(p, r.is_dir == 1) &&
        !tree().is_rename_target(p)) {
      deferred_changes.push_back(r.server_path);
      kept.push_back(std::move(r));
    } else {
      third->push_back(std::move(r));
    }
  }
  *downloads = std::move(kept);
  tree_delete_list kept_deletions;
  for (tree_delete_record& r : *deletions) {
    if (tree().is_ignored_by_selective_sync(server_path(r.server_path),
                                            r.is_dir == 1))
      fourth->push_back(std::move(r));
    else
      kept_deletions.push_back(std::move(r));
  }
  *deletions = std::move(kept_deletions);
}

// A child whose removal waits, the cloud's or the user's (its commit not
// answered yet), holds nothing to keep: its folder waits for it, and is
// removed once empty. Taken for one of the user's items, it kept the
// folder and put it back in the cloud, where it stayed empty (the user
// had removed the folder, the removal of the child the last thing left).
bool sync_dispatcher::subtree_has_pending_deletion(
    const file_journal_entry& entry) {
  std::vector<file_journal_entry> below;
  if (!tree().journal_children(entry, &below))
    return false;
  for (const file_journal_entry& e : below) {
    if (e.updated.state == kUpdatedStateDeleted ||
        e.local.state == kLocalStateDeleted)
      return true;
  }
  return false;
}

void sync_dispatcher::queue_cloud_downloads(std::vector<std::u16string> paths,
                                            std::vector<download_target> args) {
  for (auto& p : paths)
    download_queue.push_back(std::move(p));
  for (auto& a : args)
    download_queue_args.push_back(std::move(a));
}

bool sync_dispatcher::is_namespace_root_path(
    const std::vector<std::u16string>& namespaces,
    const std::u16string& path) {
  if (path == u"/" || path.empty())
    return true;
  return std::find(namespaces.begin(), namespaces.end(), path) !=
         namespaces.end();
}

// --- Tree entries ---

namespace {

// Longest relative path first; a stable sort keeps the reply's order among
// equal lengths.
// Entries already in that order (an update's, in its map order) are left as
// they are, without the sort's buffer of half the entries.
void order_longest_first(std::vector<tree_entry>* entries) {
  auto longer = [](const tree_entry& a, const tree_entry& b) {
    return a.name.size() > b.name.size();
  };
  if (!std::is_sorted(entries->begin(), entries->end(), longer))
    std::stable_sort(entries->begin(), entries->end(), longer);
}

// The map order of an update: longer first, then the greater text first,
// as the positions of the entries in that order; the entries stay where
// they are (the update drops them once its records are made, and moving
// 100,000 entries round would cost the hand-over more than its checks).
// An update's entries come in its map's order of folded names, which for
// names without capitals is their own order: placed by length in one
// counting pass (equal lengths keep their order), each length's run taken
// from its end is in order already and is sorted only where it is not.
// Empty where the entries were sorted in place instead (more than 2^32 of
// them, or a name longer than the counting pass takes).
std::vector<uint32_t> update_entry_order(std::vector<tree_entry>* entries) {
  auto longer_or_greater = [](const tree_entry& a, const tree_entry& b) {
    if (a.name.size() != b.name.size())
      return a.name.size() > b.name.size();
    return a.name > b.name;
  };
  const size_t n = entries->size();
  if (n < 2)
    return {};
  size_t longest = 0;
  for (const tree_entry& e : *entries)
    longest = std::max(longest, e.name.size());
  constexpr size_t kLongestCounted = 1u << 16;
  if (n > UINT32_MAX || longest > kLongestCounted) {
    std::sort(entries->begin(), entries->end(), longer_or_greater);
    return {};
  }
  // Run r holds the names of length `longest - r`; `next[r]` is where its
  // next entry goes, and after the placing where the run ends.
  std::vector<uint32_t> next(longest + 1, 0);
  for (const tree_entry& e : *entries)
    ++next[longest - e.name.size()];
  uint32_t begin = 0;
  for (uint32_t& at : next) {
    const uint32_t count = at;
    at = begin;
    begin += count;
  }
  std::vector<uint32_t> order(n);  // position -> the entry it takes
  for (size_t i = 0; i < n; ++i)
    order[next[longest - (*entries)[i].name.size()]++] =
        static_cast<uint32_t>(i);
  auto greater = [entries](uint32_t a, uint32_t b) {
    return (*entries)[a].name > (*entries)[b].name;
  };
  begin = 0;
  for (const uint32_t end : next) {
    std::reverse(order.begin() + begin, order.begin() + end);
    if (!std::is_sorted(order.begin() + begin, order.begin() + end, greater))
      std::sort(order.begin() + begin, order.begin() + end, greater);
    begin = end;
  }
  return order;
}

// Content ids come as 20 raw bytes or as their 40 hex digits.
bool same_content_id(const std::string& a, const std::string& b) {
  auto text = [](const std::string& id) {
    return id.size() == 20
               ? sha1_to_hex_lower(reinterpret_cast<const uint8_t*>(id.data()))
               : id;
  };
  if (a.empty() || b.empty())
    return false;
  return a == b || text(a) == text(b);
}

uint8_t url_index(const std::vector<uint8_t>& urls, uint8_t position) {
  // A position the reply's table does not hold points nowhere.
  return position < urls.size() ? urls[position] : kNoTreeUrl;
}

struct text_hash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const {
    return std::hash<std::u16string_view>{}(text);
  }
};

// A listing's paths on their way to the disk, and the checks of them that
// their folder alone decides, made once a folder: find_invalid_ancestor
// goes on from a path's folder the same way for every path in it, and
// in_ignored_folder looks at the folders' names only. The sync folder is
// read once a listing, and each path's local form is made in one kept text
// (a listing of 100,000 paths made and freed as many).
class listed_paths {
 public:
  listed_paths() : root_(sync_root_path()) {}

  // checked_local_path of `full`, into local(): false for a path that is
  // not a valid server path, or while no sync folder is set.
  bool make_local(std::u16string_view full) {
    folder_ = nullptr;
    return server_to_local_text(full, root_, &local_);
  }
  const std::u16string& local() const { return local_; }

  // find_invalid_ancestor of local(), the invalid path into *invalid.
  bool names_valid(std::u16string* invalid) {
    bool valid = false;
    if (invalid_ancestor_step(local_, root_, &valid)) {
      if (!valid)
        *invalid = local_;
      return valid;
    }
    folder_checks& f = folder();
    if (!f.names_checked) {
      f.names_valid = walk_up(invalid_ancestor_parent(local_), &f.invalid);
      f.names_checked = true;
    }
    if (!f.names_valid)
      *invalid = f.invalid;
    return f.names_valid;
  }

  // in_ignored_folder of `full` (the path local() was made of).
  bool in_reserved_folder(std::u16string_view full, std::u16string* found) {
    folder_checks& f = folder();
    if (!f.reserved_checked) {
      f.reserved =
          in_ignored_folder(full.substr(0, full.rfind(u'/') + 1), &f.folder);
      f.reserved_checked = true;
    }
    if (f.reserved)
      *found = f.folder;
    return f.reserved;
  }

 private:
  struct folder_checks {
    bool names_checked = false;
    bool names_valid = false;
    bool reserved_checked = false;
    bool reserved = false;
    std::u16string invalid;  // the deepest invalid path, where not valid
    std::u16string folder;   // the engine's folder it lies in, if reserved
  };

  bool walk_up(std::u16string_view path, std::u16string* invalid) const {
    for (;;) {
      bool valid = false;
      if (invalid_ancestor_step(path, root_, &valid)) {
        if (!valid)
          invalid->assign(path);
        return valid;
      }
      path = invalid_ancestor_parent(path);
    }
  }

  // The checks of local()'s folder (by its local path, which the one sync
  // folder makes the same for every path of one cloud folder). Paths of one
  // folder often come one after another (names of one length, longest
  // first): the last folder is asked first.
  folder_checks& folder() {
    if (folder_)
      return *folder_;
    const std::u16string_view parent = invalid_ancestor_parent(local_);
    if (last_ && parent == last_parent_) {
      folder_ = last_;
      return *folder_;
    }
    auto it = folders_.find(parent);
    if (it == folders_.end())
      it = folders_.emplace(std::u16string(parent), folder_checks()).first;
    folder_ = last_ = &it->second;
    last_parent_.assign(parent);
    return *folder_;
  }

  const local_path root_;
  std::u16string local_;
  std::unordered_map<std::u16string, folder_checks, text_hash, std::equal_to<>>
      folders_;
  folder_checks* folder_ = nullptr;  // local()'s, once looked up
  folder_checks* last_ = nullptr;    // the folder looked up last
  std::u16string last_parent_;       // its local path
};

}  // namespace

void sync_dispatcher::collect_tree_entries(const std::vector<uint8_t>& urls,
                                           std::vector<tree_entry>* entries,
                                           const std::u16string& namespace_path,
                                           const tree_group& group,
                                           tree_download_list* downloads,
                                           tree_delete_list* deletions,
                                           bool defer,
                                           bool cloud_only_cache,
                                           bool include_unselected,
                                           const std::vector<uint32_t>* order) {
  if (entries->empty())
    return;
  if (!order)
    order_longest_first(entries);
  std::vector<std::u16string> namespace_paths;
  for (const tree_namespace& n : [&] {
         std::vector<tree_namespace> rows;
         tree().namespaces(&rows);
         return rows;
       }())
    namespace_paths.push_back(n.path);
  bool reported = false;
  auto report_invalid = [&](const std::u16string& path) {
    if (!reported)
      notify_invalid_file_ignored(path);
    reported = true;
  };

  // The sync's own listings (the first listing defers, an update fills the
  // cloud-only cache); a folder listing for a download to a place the user
  // chose sets neither.
  const bool sync_listing = defer || cloud_only_cache;
  // The entries that lead to no record stay in `entries`, in their order,
  // moved to its front as the walk passes them (an update after a first
  // sync lists every file the sync committed, and a second array of them
  // all would double what the listing holds).
  // Visited in `order` where given, the entries left as they are.
  size_t kept = 0;
  auto keep = [&](tree_entry& e) {
    if (order)
      return;
    tree_entry& to = (*entries)[kept++];
    if (&to != &e)
      to = std::move(e);
  };
  // The records of the listed puts, read together in the journal's order:
  // a lookup each in the listing's order would read a table block for
  // nearly every one. Not where this client's own commits answer for most
  // of them (the update after a first sync).
  // An update's puts whose records the start-up comparison read committed,
  // with the listed content, and which the journal has not written since
  // (seen_records.h) are answered from that read: the records read here
  // would say the same. The rest are read, and their paths kept for the
  // walk below; every other path is made in one kept text, each in turn.
  constexpr uint32_t kNoRecord = UINT32_MAX;
  constexpr uint32_t kSeenRecord = UINT32_MAX - 1;
  std::vector<uint32_t> record_of;
  std::vector<server_path> paths;
  std::unique_ptr<tree_links::journal_batch> records;
  if (entries->size() > 1 && own_committed.size() < entries->size() / 2) {
    record_of.assign(entries->size(), kNoRecord);
    std::u16string text;
    for (size_t i = 0; i < entries->size(); ++i) {
      const tree_entry& e = (*entries)[i];
      if (e.operation != 1)
        continue;
      join_tree_path(namespace_path, e.name, &text);
      const bool is_dir = e.is_dir == 1;
      if (cloud_only_cache &&
          tree().journal_seen_unchanged(
              text, seen_records::listed_image(
                        text, is_dir, e.size,
                        is_dir || e.size != 0 ? std::string_view(e.hash)
                                              : std::string_view(empty_hash()),
                        group.namespace_id))) {
        record_of[i] = kSeenRecord;
        continue;
      }
      record_of[i] = static_cast<uint32_t>(paths.size());
      paths.emplace_back(text);
    }
    if (!paths.empty())
      records = tree().journal_entries_without_blocks(paths);
  }
  listed_paths checks;
  server_path made;  // the path of an entry not read above
  const size_t count = entries->size();
  for (size_t k = 0; k < count; ++k) {
    const size_t at = order && !order->empty() ? (*order)[k] : k;
    tree_entry& e = (*entries)[at];
    e.base = url_index(urls, e.base);
    const uint32_t record = record_of.empty() ? kNoRecord : record_of[at];
    const bool batched = record != kNoRecord && record != kSeenRecord;
    if (!batched) {
      std::u16string text = std::move(made).take();
      join_tree_path(namespace_path, e.name, &text);
      made = server_path(std::move(text));
    }
    const server_path& path = batched ? paths[record] : made;
    const std::u16string& full = path.str();
    if (full == u"/") {
      keep(e);
      continue;
    }
    if (!checks.make_local(full)) {
      report_invalid(full);
      keep(e);
      continue;
    }
    // This client's own commit listed again by an update (never a whole
    // listing): nothing new, as the journal would tell (below), without
    // reading it.
    if (cloud_only_cache && e.operation == 1 &&
        own_committed.take_listed(full, e.is_dir == 1, e.size, e.hash,
                                  group.namespace_id) &&
        !tree().is_ignored_by_selective_sync(path, e.is_dir == 1)) {
      keep(e);
      continue;
    }
    if (sync_listing && e.operation == 2)
      own_committed.clear();
    const bool ignored =
        tree().is_ignored_by_selective_sync(path, e.is_dir == 1);
    const std::u16string_view name =
        std::u16string_view(full).substr(full.rfind(u'/') + 1);

    if (e.operation == 1) {
      if (!(ignored && (defer || include_unselected))) {
        std::u16string invalid;
        if (!checks.names_valid(&invalid)) {
          report_invalid(invalid);
          keep(e);
          continue;
        }
        if (e.is_dir != 1 && is_ignored_name(name)) {
          report_invalid(checks.local());
          keep(e);
          continue;
        }
        // The engine's own cache folder (or a download's signature folder),
        // or anything in one: never placed there, over the engine's files.
        // The folder is named, once.
        std::u16string reserved;
        if (!checks.in_reserved_folder(full, &reserved) && e.is_dir == 1 &&
            is_ignored_folder_name(name))
          reserved = full;
        if (!reserved.empty()) {
          local_path folder;
          if (reserved_folders_told.insert(reserved).second)
            notify_invalid_file_ignored(
                checked_local_path(reserved, &folder) ? folder.str()
                                                      : reserved);
          keep(e);
          continue;
        }
      }
      // The version the folder holds already, committed, as the record the
      // start-up comparison read shows (below, where it is read).
      if (record == kSeenRecord) {
        keep(e);
        continue;
      }
      // Held against the record's states, sizes and content ids alone.
      file_journal_entry j;
      bool superseded = false;
      const bool held =
          batched ? records->entry(record, &j)
                  : tree().journal_entry_without_blocks(path, &j);
      if (held) {
        // The very version a local change waiting for its commit (a
        // deletion, or an edit of a file with no other cloud version
        // waiting) replaces: nothing new, and downloading it would put it
        // over the change.
        const bool update_waits = j.updated.state == kUpdatedStatePending ||
                                  j.updated.state == kUpdatedStateFailed;
        const bool edit_waits =
            (j.local.state == kLocalStatePending ||
             j.local.state == kLocalStateFailed) &&
            e.is_dir != 1 &&
            (!update_waits || same_content_id(j.updated.fj_hash, e.hash));
        std::string old_gcid;
        if ((j.local.state == kLocalStateDeleted || edit_waits) &&
            tree().pending_old_gcid(path, &old_gcid) &&
            same_content_id(old_gcid, e.hash)) {
          keep(e);
          continue;
        }
        // This client's own version of the file, whose commit the cloud took
        // while the engine stopped with it out (the answer never came), and
        // which the user removed since: listed by the update after the
        // start, it is the version the removal takes away, not another
        // client's. Fetching it would make the file, and the folders the
        // user removed with it, again; the removal now names it, so that the
        // cloud takes the removal.
        if (!update_waits && e.is_dir != 1 &&
            j.local.state == kLocalStateDeleted &&
            tree().removal_takes_own_put(path, e.hash)) {
          keep(e);
          continue;
        }
        // The same for a folder removed here whose removal waits for its
        // commit (a folder moved while the engine was stopped, its old
        // path listed again by the update after the start): the folder has
        // no content to differ, so the listing is the folder the removal
        // takes away. Fetching it would make the folder again, and the
        // removal would never reach the cloud. A cloud version of the path
        // already waiting is news, and fetched as before.
        if (e.is_dir == 1 && !update_waits &&
            j.local.state == kLocalStateDeleted && j.is_dir()) {
          keep(e);
          continue;
        }
        // The version the folder holds already, committed and with no
        // other cloud version waiting (this client's own commit, listed
        // again by an update from an older version, as after a restart):
        // nothing to fetch, and the file on disk keeps its time. A folder
        // held committed in the same namespace is the same: it has no
        // content, and making it again would only cost the restart a
        // download record per folder.
        const bool held_committed =
            sync_listing && !update_waits &&
            j.local.state == kLocalStateCommitted &&
            std::max<int64_t>(j.local.ns, 0) == group.namespace_id;
        const bool same_file =
            j.local.dir == 0 && e.is_dir != 1 && j.local.size == e.size &&
            same_content_id(j.local.fj_hash,
                            e.size != 0 ? e.hash : empty_hash());
        const bool same_folder = j.local.dir == 1 && e.is_dir == 1;
        if (held_committed && (same_file || same_folder)) {
          keep(e);
          continue;
        }
        if (update_waits && j.local.state != kLocalStateDeleted) {
          tree().cancel_download(path);
          superseded = true;
        }
      }
      tree_download_record r;
      r.is_dir = e.is_dir;
      r.base = e.base;
      r.size = e.is_dir == 1 ? 0 : e.size;
      r.mtime = e.mtime != 0 ? e.mtime : engine_now();
      r.namespace_id = group.namespace_id;
      r.hash = (e.is_dir != 1 && e.size != 0) ? e.hash : empty_hash();
      r.path_hash = make_path_hash(path);
      r.extra = e.extra;
      r.server_path = full;
      if (defer)
        deferred_changes.push_back(full);
      if (cloud_only_cache && e.is_dir != 1 && ignored && superseded) {
        std::u16string target;
        if (tree().cloud_info_target(path, &target)) {
          download_target t;
          if (!target.empty()) {
            t.text = target;
            t.first = 0;
          } else {
            t.text = tree().cloud_cache_path(path);
            t.first = 1;
          }
          queue_cloud_downloads({full}, {t});
        }
      }
      downloads->push_back(std::move(r));
    } else if (e.operation == 2) {
      if (is_namespace_root_path(namespace_paths, full)) {
        keep(e);
        continue;
      }
      std::u16string invalid;
      if (!ignored && !checks.names_valid(&invalid)) {
        keep(e);
        continue;
      }
      // Nothing of the engine's own folders is removed for the cloud.
      std::u16string reserved;
      if (checks.in_reserved_folder(full, &reserved)) {
        keep(e);
        continue;
      }
      tree_delete_record r;
      r.is_dir = e.is_dir;
      r.server_path = full;
      r.path_hash = make_path_hash(path);
      if (e.is_dir == 1) {
        if (is_cache_folder_name(name)) {
          keep(e);
          continue;
        }
        r.hash = e.hash;
      }
      file_journal_entry j;
      const bool has_entry = tree().journal_entry(path, &j);
      if (has_entry && (j.updated.state == kUpdatedStatePending ||
                        j.updated.state == kUpdatedStateFailed))
        tree().cancel_download(path);
      if (has_entry && tree().entry_ignored_by_selective_sync(j))
        queue_pending_path(full);
      else
        deferred_changes.push_back(full);
      deletions->push_back(std::move(r));
    } else {
      keep(e);
    }
  }
  if (order)
    return;
  entries->erase(entries->begin() + static_cast<ptrdiff_t>(kept),
                 entries->end());
  if (entries->size() < entries->capacity() / 2)
    entries->shrink_to_fit();
}

void sync_dispatcher::collect_tree_entries_map(
    const std::vector<uint8_t>& urls,
    std::vector<tree_entry>* ordered,
    const std::u16string& namespace_path,
    const tree_group& group,
    tree_download_list* downloads,
    tree_delete_list* deletions) {
  // The map's order (longer first, then the greater text) is a
  // longest-first order.
  const std::vector<uint32_t> order = update_entry_order(ordered);
  collect_tree_entries(urls, ordered, namespace_path, group, downloads,
                       deletions, false, true, false, &order);
}

void sync_dispatcher::notify_get_tree_success(tree_reply& reply,
                                              int32_t request_type,
                                              const std::u16string& target,
                                              uint8_t keep_no_path,
                                              uint8_t keep_structure) {
  switch (request_type) {
    case 0:
      notify_get_tree_d0_success(reply);
      if (selsync_tree_busy) {
        selsync_tree_busy = false;
        tree().selsync_tree_result(0, reply, false);
      }
      break;
    case 1:
      notify_get_tree_d1_success(reply, target, keep_no_path, keep_structure);
      tree().download_tree_result(0, reply, false);
      break;
    case 3:
      notify_get_tree_type3_success(reply);
      break;
    default:
      break;
  }
}

void sync_dispatcher::notify_get_tree_d0_success(tree_reply& reply) {
  if (!listing_request_pending)
    return;
  listing_request_pending = false;
  if (reply.result == 1 || reply.result == 5) {
    tree().listing_refused(reply.result);
    return;
  }
  if (reply.result != 0)
    return;
  // A whole listing: the journal decides every entry (the folder may have
  // been emptied or its records reset since the record was made).
  own_committed.clear();
  std::vector<uint8_t> urls;
  for (const std::string& b : reply.bases)
    urls.push_back(tree().intern_url(b));
  tree_download_list downloads;
  tree_delete_list deletions;
  for (tree_group& g : reply.groups) {
    const std::u16string ns_path = g.namespace_id == 0 ? u"" : g.path;
    if (g.namespace_id != 0) {
      tree_namespace row;
      if (tree().find_namespace(g.namespace_id, &row)) {
        local_path folder;
        const server_path sp(row.path);
        const bool kept_off = tree().is_ignored_by_selective_sync(sp, true);
        if (checked_local_path(row.path, &folder)) {
          if (!kept_off) {
            tree().mark_namespace_folder(folder, g.namespace_id);
            notify_rebuild_sharing_icon(folder.str());
          }
          tree_download_record r;
          r.is_dir = 1;
          r.hash = empty_hash();
          r.server_path = row.path;
          r.path_hash = make_path_hash(sp);
          r.namespace_id = g.namespace_id;
          tree().record_server_change_batch({r});
          if (!kept_off)
            tree().create_folders({sp});
        }
      } else {
        register_namespace(
            tree_namespace{g.namespace_id, g.version, g.path, false}, false);
      }
    }
    collect_tree_entries(urls, &g.entries, ns_path, g, &downloads, &deletions,
                         true, false, false);
  }
  if (!downloads.empty())
    tree().record_server_change_batch(downloads);
  if (!deletions.empty())
    tree().record_server_deletions(deletions, false);
  tree().listing_seen(reply);
}

namespace {

// A record's path below `prefix` without leading or trailing separators.
std::u16string relative_below(const std::u16string& path,
                              const std::u16string& prefix) {
  std::u16string rest = path.compare(0, prefix.size(), prefix) == 0
                            ? path.substr(prefix.size())
                            : path;
  while (!rest.empty() && (rest.front() == u'/' || rest.front() == u'\\'))
    rest.erase(rest.begin());
  while (!rest.empty() && (rest.back() == u'/' || rest.back() == u'\\'))
    rest.pop_back();
  return rest;
}

std::u16string join_local(const std::u16string& base,
                          const std::u16string& rest) {
  if (rest.empty())
    return base;
  std::u16string b = base;
  while (!b.empty() && (b.back() == u'/' || b.back() == u'\\'))
    b.pop_back();
  return b + u"/" + rest;
}

std::u16string parent_of(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos || slash == 0 ? u"/"
                                                     : path.substr(0, slash);
}

}  // namespace

void sync_dispatcher::notify_get_tree_d1_success(tree_reply& reply,
                                                 const std::u16string& target,
                                                 uint8_t keep_no_path,
                                                 uint8_t keep_structure) {
  if (reply.result != 0 && reply.result != 2)
    return;
  std::vector<uint8_t> urls;
  for (const std::string& b : reply.bases)
    urls.push_back(tree().intern_url(b));
  tree_download_list downloads;
  tree_delete_list deletions;
  for (tree_group& g : reply.groups) {
    const std::u16string ns_path = g.namespace_id == 0 ? u"" : g.path;
    collect_tree_entries(urls, &g.entries, ns_path, g, &downloads, &deletions,
                         false, false, keep_no_path != 0);
  }
  if (!downloads.empty())
    tree().record_server_change_batch(downloads);

  std::vector<std::u16string> targets(downloads.size(), target);
  if (keep_structure && !downloads.empty()) {
    std::stable_sort(
        downloads.begin(), downloads.end(),
        [](const tree_download_record& a, const tree_download_record& b) {
          return a.server_path.size() < b.server_path.size();
        });
    const tree_download_record& top = downloads.front();
    const std::u16string strip = parent_of(top.server_path);
    const std::u16string top_target =
        join_local(target, relative_below(top.server_path, strip));
    std::error_code ec;
    const bool taken = std::filesystem::exists(
        std::filesystem::path(platform::utf16_to_utf8(top_target)), ec);
    for (size_t i = 0; i < downloads.size(); ++i) {
      const std::u16string& p = downloads[i].server_path;
      if (taken) {
        const std::u16string free_name =
            i == 0 ? make_unique_path(top_target, top.is_dir == 1) : targets[0];
        targets[i] = join_local(free_name, relative_below(p, top.server_path));
      } else {
        targets[i] = join_local(target, relative_below(p, strip));
      }
    }
  }
  std::vector<std::u16string> paths;
  std::vector<download_target> items;
  for (size_t i = 0; i < downloads.size(); ++i) {
    const tree_download_record& r = downloads[i];
    paths.push_back(r.server_path);
    download_target t;
    t.text = targets[i];
    t.first = keep_no_path;
    t.second = keep_structure ? r.is_dir : 0;
    items.push_back(t);
    tree().set_cloud_info_target(server_path(r.server_path),
                                 keep_no_path ? std::u16string() : targets[i]);
  }
  if (!paths.empty() && paths.size() == items.size())
    queue_cloud_downloads(std::move(paths), std::move(items));
  tree().listing_seen(reply);
}

void sync_dispatcher::notify_tree_update(int64_t total,
                                         int64_t used,
                                         const std::vector<std::string>& bases,
                                         std::vector<tree_group> groups) {
  get_tree_in_flight = false;
  first_listing_pending = 0;
  tree().notify_net_disk_status(total, used, 1);
  std::vector<uint8_t> urls;
  for (const std::string& b : bases)
    urls.push_back(tree().intern_url(b));
  tree_download_list downloads;
  tree_delete_list deletions;
  std::map<int64_t, int32_t> versions;
  for (tree_group& g : groups) {
    std::u16string ns_path;
    if (g.namespace_id != 0) {
      tree_namespace row;
      if (!tree().find_namespace(g.namespace_id, &row))
        continue;
      ns_path = row.path;
    }
    collect_tree_entries_map(urls, &g.entries, ns_path, g, &downloads,
                             &deletions);
    versions[g.namespace_id] = g.version;
  }
  tree_download_list third;
  tree_delete_list fourth;
  split_tree_update(&downloads, &deletions, &third, &fourth);
  if (!downloads.empty())
    tree().record_server_change_batch(downloads);
  if (!deletions.empty())
    tree().record_server_deletions(deletions, false);
  if (!third.empty())
    tree().record_commit_results(third);
  if (!fourth.empty())
    tree().record_server_deletions(fourth, true);
  no_third_list = third.empty();
  no_fourth_list = fourth.empty();
  // The listing's changes are worked through from the next turn of the
  // loop, not from the next second's queue poll: a first sync's downloads
  // start on the listing that brings them.
  if (!deferred_changes.empty())
    run_deferred_changes_soon();

  const int32_t previous_root = root_version;
  for (const auto& [id, version] : versions) {
    if (id != 0) {
      tree().set_namespace_version(id, version);
      continue;
    }
    root_version = version;
    int32_t stored = 0;
    if (links().root_version(&stored) && stored < version)
      links().store_root_version(version);
  }
  if (previous_root == 0)
    links().start_cloud_operations();
  if (facade_)
    facade_->Fire_OnNotifySelectSync();
  tree().tree_update_applied();
  own_committed.update_applied();
  tree().drop_journal_seen();
  // The cloud's side of a refused commit is known now: the next scan
  // decides those paths again.
  conflicts_pinged.clear();
  release_commit_conflicts();
  report_on_rest();
}

void sync_dispatcher::release_commit_conflicts() {
  if (commit_conflicts.empty())
    return;
  commit_conflicts.clear();
  refused_folders = std::move(refused_folders_waiting);
  refused_folders_waiting.clear();
  commit_retry = true;
}

// --- Refreshed file information, failed listings ---

void sync_dispatcher::notify_get_tree_type3_success(tree_reply& reply) {
  if (reply.sub_kind != 2)
    return;
  std::vector<uint8_t> urls;
  for (const std::string& b : reply.bases)
    urls.push_back(tree().intern_url(b));
  tree_download_list records;
  for (tree_group& g : reply.groups) {
    const std::u16string base = g.namespace_id != 0 ? g.path : u"";
    for (tree_entry& e : g.entries) {
      e.base = url_index(urls, e.base);
      const std::u16string full = join_tree_path(base, e.name);
      if (full == u"/" || !is_valid_server_path(full))
        continue;
      tree_download_record r;
      r.is_dir = e.is_dir;
      r.size = e.size;
      r.base = e.base;
      r.namespace_id = g.namespace_id;
      r.hash = e.hash;
      r.extra = e.extra;
      r.server_path = full;
      r.path_hash = make_path_hash(server_path(full));
      r.mtime = e.mtime != 0 ? e.mtime : engine_now();
      records.push_back(std::move(r));
    }
  }
  if (!records.empty())
    tree().record_server_changes(records);
  for (const tree_download_record& r : records)
    tree().clear_info_flags(r.path_hash);
}

void sync_dispatcher::notify_get_tree_type3_failed(const tree_reply& reply) {
  std::vector<std::string> keys;
  for (const tree_group& g : reply.groups) {
    const std::u16string base = g.namespace_id != 0 ? g.path : u"";
    for (const tree_entry& e : g.entries) {
      const std::u16string full = join_tree_path(base, e.name);
      if (full != u"/" && is_valid_server_path(full))
        keys.push_back(make_path_hash(server_path(full)));
    }
  }
  for (const std::string& k : keys)
    tree().clear_info_flags(k);
}

void sync_dispatcher::notify_get_tree_failed(int32_t code,
                                             const tree_reply& reply,
                                             int32_t request_type) {
  switch (request_type) {
    case 0:
      if (!listing_request_pending)
        return;
      listing_request_pending = false;
      if (reply.sub_kind == 0 || reply.sub_kind == 1)
        tree().report_listing_failure(reply.sub_kind, code, reply.result);
      if (selsync_tree_busy) {
        selsync_tree_busy = false;
        tree().selsync_tree_result(code, reply, true);
      }
      break;
    case 1:
      tree().report_listing_failure(2, code, reply.result);
      tree().download_tree_result(code, reply, true);
      break;
    case 3:
      notify_get_tree_type3_failed(reply);
      break;
    default:
      break;
  }
}

}  // namespace engine
