#include "engine/scan/tree_comparison.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/journal_entry_states.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/scan_links.h"
#include "engine/scan/standalone_scan_links.h"
#include "interfaces/plexa.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/folder_watch.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr size_t kJournalSlice = 1024;
constexpr uint32_t kIconBits = 4;
// The walk's overlay states go to the queue this many at a time: one hold
// of its locks and one wake of its worker a run, not one a path. A run holds
// states read no earlier than the journal's slice they came in.
constexpr size_t kIconBatch = 256;
constexpr char kRootKey[] = "\x1f";
// Microseconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap).
constexpr int64_t kUnixEpochSince1601Us = 11644473600LL * 1000000;

std::u16string_view last_name(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos
             ? std::u16string_view(path)
             : std::u16string_view(path).substr(slash + 1);
}

char16_t fold(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

bool starts_with_folded(const std::u16string& text,
                        const std::u16string& prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i]))
      return false;
  }
  return true;
}

bool equal_folded(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && starts_with_folded(a, b);
}

std::string local_utf8(const local_path& root, const server_path& path) {
  std::string out = platform::utf16_to_utf8(root.str());
  if (path.str() != u"/")
    out += platform::utf16_to_utf8(path.str());
  return out;
}

local_path join_local(const local_path& root, const server_path& path) {
  return path.str() == u"/" ? root : local_path(root.str() + path.str());
}

// A local path as a reader sees it: valid UTF-8 as it is, any other byte
// as "\xNN".
std::u16string shown_path(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3
                                : (c >> 3) == 30 ? 4 : 0;
    if (n != 0 && i + n <= bytes.size()) {
      const std::string piece = bytes.substr(i, n);
      if (n == 1 || platform::utf16_to_utf8(platform::utf8_to_utf16(piece)) ==
                        piece) {
        out += piece;
        i += n;
        continue;
      }
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
    ++i;
  }
  return platform::utf8_to_utf16(out);
}

// The comparison reads a record's states from its other fields, as rows of
// the older table are read, with two exceptions. A cloud removal the journal
// recorded stays one: a file's removal keeps no content id, which the
// fields alone read as "nothing waits", so a stop between recording a
// removal and applying it would leave the file on disk with its record
// calling it synced, and its folder's removal waiting for it for ever. And
// a local change of a file recorded before its file was hashed stays one:
// it keeps no content id either, which the fields read as a local removal
// (a change of a synced file) or as nothing (a new one), so a file gone
// before its hashing was never found removed, and its change waited for a
// content that no start would hash again.
void states_from_fields(file_journal_entry* e) {
  const bool cloud_removal = e->updated.state == kUpdatedStateDeleted;
  const bool unhashed_change = (e->local.state == kLocalStatePending ||
                                e->local.state == kLocalStateFailed) &&
                               e->local.dir == 0 && e->local.fj_hash.empty();
  if (!unhashed_change)
    e->local.state = local_state_from_row(
        e->local.fj_hash, e->local.pending_details, e->local.dir);
  e->updated.state =
      cloud_removal ? kUpdatedStateDeleted
                    : updated_state_from_row(e->updated.fj_hash,
                                             e->updated.url, e->updated.dir);
}

// The subtree prefix of a key ("/" is its own prefix).
std::string subtree_prefix(const std::string& key) {
  return key == kRootKey ? key : key + '\x1f';
}

}  // namespace

int64_t journal_time_from_unix_ns(int64_t unix_ns) {
  return unix_ns / 1000 + kUnixEpochSince1601Us;
}

bool resolve_folded_path(const local_path& path, local_path* out) {
  platform::file_system& fs = platform::current_file_system();
  platform::file_stat st;
  const std::string whole = platform::utf16_to_utf8(path.str());
  if (fs.stat(whole, &st) == platform::kErrorSuccess) {
    *out = path;
    return true;
  }
  const std::u16string& text = path.str();
  if (text.empty() || text[0] != u'/')
    return false;
  std::string resolved;  // UTF-8, without a trailing "/"
  size_t at = 1;
  while (at <= text.size()) {
    size_t end = text.find(u'/', at);
    if (end == std::u16string::npos)
      end = text.size();
    const std::u16string name = text.substr(at, end - at);
    at = end + 1;
    if (name.empty())
      continue;
    const std::string exact = resolved + "/" + platform::utf16_to_utf8(name);
    if (fs.stat(exact, &st) == platform::kErrorSuccess) {
      resolved = exact;
      continue;
    }
    std::vector<platform::fs_entry> entries;
    if (fs.list(resolved.empty() ? "/" : resolved, &entries) !=
        platform::kErrorSuccess) {
      return false;
    }
    const std::string* match = nullptr;
    for (const platform::fs_entry& e : entries) {
      if (equal_folded(platform::utf8_to_utf16(e.name), name)) {
        if (match)
          return false;  // two spellings: neither is surely the copy
        match = &e.name;
      }
    }
    if (!match)
      return false;
    resolved += "/" + *match;
  }
  *out = local_path(platform::utf8_to_utf16(resolved));
  return true;
}

// A record as the comparison reads it: without its block lists, its states
// from its other fields, and its path from its key where the stored one
// names another (a damaged record).
namespace {
// With `seen`, a record the update after the walk could take a listed put
// against as nothing new is added to it, as the record is stored (its state
// bytes before they are recomputed).
void decode_compared_record(const std::string& key,
                            const std::string& value,
                            file_journal_entry* entry,
                            std::vector<seen_records::record>* seen = nullptr) {
  decode_journal_entry_without_blocks(value, entry);
  const bool named_by_key = journal_key(entry->path) == key;
  seen_records::record r;
  if (seen && named_by_key && seen_records::keep(key, *entry, &r))
    seen->push_back(r);
  states_from_fields(entry);
  if (!named_by_key)
    entry->path = journal_key_path(key);
}
}  // namespace

// The journal in key order, read in slices. Reading ahead, the slice after
// the one walked is read and decoded on a thread of its own meanwhile (the
// reads and the decoding are about a third of the whole walk's work); a
// seek drops it. A record is then read at most two slices before its
// turn, not one.
class tree_comparison::journal_walk {
 public:
  // With `seen`, the records read ahead that seen_records keeps are added
  // to it as their slices are reached (the start-up walk's).
  journal_walk(const comp_tree& tree,
               bool read_ahead = false,
               std::vector<seen_records::record>* seen = nullptr)
      : tree_(tree), read_ahead_(read_ahead), seen_(read_ahead ? seen : nullptr) {}
  ~journal_walk() { drop_ahead(); }

  // Positions at the first record at or after `key`.
  void seek(const std::string& key) {
    drop_ahead();
    install(read_slice(tree_, key, read_ahead_, seen_ != nullptr));
  }
  bool valid() const { return pos_ < slice_.records.size(); }
  const std::string& key() const { return slice_.records[pos_].first; }
  const std::string& value() const { return slice_.records[pos_].second; }
  // The current record decoded (decode_compared_record), moved out of the
  // slice where it was decoded ahead: taken once a record.
  void take_entry(file_journal_entry* out) {
    if (pos_ < slice_.entries.size())
      *out = std::move(slice_.entries[pos_]);
    else
      decode_compared_record(key(), value(), out);
  }
  void next() {
    if (++pos_ < slice_.records.size() || !slice_.more)
      return;
    if (ahead_.valid()) {
      install(ahead_.get());
      return;
    }
    seek(after_last());
  }

 private:
  struct slice {
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<file_journal_entry> entries;  // decoded, when read ahead
    std::vector<seen_records::record> seen;   // of the decoded, when kept
    bool more = false;
  };
  static slice read_slice(const comp_tree& tree,
                          const std::string& from,
                          bool decode,
                          bool keep_seen) {
    slice s;
    s.more = tree.read_records(from, kJournalSlice, &s.records) &&
             s.records.size() == kJournalSlice;
    if (decode) {
      s.entries.resize(s.records.size());
      if (keep_seen)
        s.seen.reserve(s.records.size());
      for (size_t i = 0; i < s.records.size(); ++i)
        decode_compared_record(s.records[i].first, s.records[i].second,
                               &s.entries[i], keep_seen ? &s.seen : nullptr);
    }
    return s;
  }
  // The least key after the last one read.
  std::string after_last() const {
    std::string after = slice_.records.back().first;
    after.push_back('\0');
    return after;
  }
  void install(slice s) {
    slice_ = std::move(s);
    pos_ = 0;
    if (seen_) {
      seen_->insert(seen_->end(), slice_.seen.begin(), slice_.seen.end());
      std::vector<seen_records::record>().swap(slice_.seen);
    }
    if (!read_ahead_ || !slice_.more)
      return;
    try {
      ahead_ = std::async(std::launch::async, &journal_walk::read_slice,
                          std::cref(tree_), after_last(), true,
                          seen_ != nullptr);
    } catch (const std::system_error&) {
      // No thread for it: the next slice is read when it is reached.
    }
  }
  void drop_ahead() {
    if (ahead_.valid())
      ahead_.wait();
    ahead_ = std::future<slice>();
  }

  const comp_tree& tree_;
  const bool read_ahead_;
  std::vector<seen_records::record>* const seen_;
  slice slice_;
  size_t pos_ = 0;
  std::future<slice> ahead_;
};

// The sync folder depth first, each folder's listing sorted by key.
class tree_comparison::local_walk {
 public:
  // From `start` (the sync folder itself by default); `before_listing`, when
  // given, is told of each folder before it is listed.
  local_walk(const tree_comparison& owner,
             const local_path& root,
             std::unordered_set<std::string>* listed,
             std::unordered_set<std::string>* unlisted,
             std::vector<server_path>* unlisted_paths,
             const server_path& start = server_path(u"/"),
             const std::function<void(const server_path&)>* before_listing =
                 nullptr)
      : owner_(owner),
        root_(root),
        listed_(listed),
        unlisted_(unlisted),
        unlisted_paths_(unlisted_paths),
        before_listing_(before_listing) {
    enter(start);
  }
  bool valid() const { return !levels_.empty(); }
  const local_item& current() const {
    return levels_.back().items[levels_.back().next];
  }
  // The current item's folder, held open (null where it could not be).
  platform::folder_handle* current_folder() const {
    return levels_.back().folder.get();
  }
  // Moves past the current item, walking into it first when it is a folder
  // and `descend` is set.
  void advance(bool descend) {
    const local_item& item = current();
    const bool into = descend && item.is_dir && !item.folded_twin;
    const server_path folder = into ? item.path : server_path();
    ++levels_.back().next;
    if (into)
      enter(folder);
    while (!levels_.empty() &&
           levels_.back().next >= levels_.back().items.size()) {
      levels_.pop_back();
    }
  }

 private:
  struct level {
    std::vector<local_item> items;
    size_t next = 0;
    std::unique_ptr<platform::folder_handle> folder;
  };
  void enter(const server_path& folder) {
    level l;
    if (before_listing_ && *before_listing_)
      (*before_listing_)(folder);
    uint32_t error = platform::kErrorSuccess;
    if (!owner_.list_local_folder(root_, folder, &l.items, &error,
                                  &l.folder)) {
      // Nothing is known of what it holds: neither its records' removal
      // nor, for a new folder, an empty folder in the cloud.
      if (error != platform::kErrorFileNotFound &&
          error != platform::kErrorPathNotFound) {
        unlisted_->insert(journal_key(folder));
        unlisted_paths_->push_back(folder);
        owner_.report_not_synced(error == platform::kErrorAccessDenied
                                     ? kNotSyncedUnreadableFolder
                                     : kNotSyncedFolderUnlisted,
                                 local_utf8(root_, folder));
      }
      return;
    }
    listed_->insert(journal_key(folder));
    if (!l.items.empty())
      levels_.push_back(std::move(l));
  }

  const tree_comparison& owner_;
  const local_path root_;
  std::unordered_set<std::string>* listed_;
  std::unordered_set<std::string>* unlisted_;
  std::vector<server_path>* unlisted_paths_;
  const std::function<void(const server_path&)>* before_listing_;
  std::vector<level> levels_;
};

tree_comparison::tree_comparison(comp_tree* tree,
                                 scan_links* links,
                                 CloudDbclickInfo* dbclick,
                                 file_change_transaction* intake,
                                 const std::atomic<bool>* keep_going)
    : tree_(tree ? tree : comp_tree::GetInstance()),
      links_(links ? links : &standalone_scan_links()),
      dbclick_(dbclick),
      intake_(intake),
      keep_going_(keep_going) {}

tree_comparison::~tree_comparison() = default;

bool tree_comparison::stopped() const {
  return keep_going_ && !keep_going_->load(std::memory_order_relaxed);
}

int tree_comparison::compare_journal_keys(const server_path& a,
                                          const server_path& b) {
  const int r = journal_key(a).compare(journal_key(b));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void tree_comparison::report_not_synced(int32_t cause,
                                         const std::string& local) const {
  static std::mutex lock;
  static std::set<std::pair<int32_t, std::string>> reported;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!reported.insert({cause, local}).second)
      return;
  }
  links_->report_not_synced(cause, local_path(shown_path(local)));
}

void tree_comparison::report_name_not_utf8(const local_path& root,
                                           const server_path& folder,
                                           const std::string& name) const {
  report_not_synced(kNotSyncedNameNotUtf8,
                    local_utf8(root, folder) + "/" + name);
}

bool tree_comparison::list_local_folder(
    const local_path& root,
    const server_path& folder,
    std::vector<local_item>* out,
    uint32_t* error,
    std::unique_ptr<platform::folder_handle>* opened) const {
  out->clear();
  std::vector<platform::fs_entry> entries;
  platform::file_system& fs = platform::current_file_system();
  uint32_t listed = platform::kErrorSuccess;
  if (opened) {
    listed = fs.open_folder(local_utf8(root, folder), opened);
    if (listed == platform::kErrorSuccess)
      listed = (*opened)->list(&entries);
    if (listed != platform::kErrorSuccess)
      opened->reset();
  } else {
    listed = fs.list(local_utf8(root, folder), &entries);
  }
  if (error)
    *error = listed;
  if (listed != platform::kErrorSuccess)
    return false;
  const std::u16string base = folder.str() == u"/" ? u"" : folder.str();
  out->reserve(entries.size());
  for (const platform::fs_entry& e : entries) {
    const std::u16string name = platform::utf8_to_utf16(e.name);
    if (platform::utf16_to_utf8(name) != e.name) {
      // Not UTF-8: no wide form names it, in the journal or the cloud.
      report_not_synced(kNotSyncedNameNotUtf8,
                        local_utf8(root, folder) + "/" + e.name);
      continue;
    }
    if (e.is_dir ? is_ignored_folder_name(name) : is_ignored_name(name))
      continue;
    server_path path(base + u"/" + name);
    if (!is_valid_server_path(path.str()))
      continue;  // no server path (a backslash, a control character)
    if (e.kind == platform::fs_kind::link ||
        e.kind == platform::fs_kind::other) {
      // What a link points to lies outside what the engine may read or
      // write, and a FIFO or a device has no content to upload.
      report_not_synced(e.kind == platform::fs_kind::link
                            ? kNotSyncedLink
                            : kNotSyncedSpecialFile,
                        local_utf8(root, path));
      passed_over_.insert(journal_key(path));
      continue;
    }
    local_item item;
    item.key = journal_key(path);
    item.path = std::move(path);
    item.name = e.name;
    item.is_dir = e.is_dir;
    out->push_back(std::move(item));
  }
  std::sort(out->begin(), out->end(),
            [](const local_item& a, const local_item& b) {
              if (a.key != b.key)
                return a.key < b.key;
              return a.path.str() < b.path.str();
            });
  // Folded twins: the spelling the journal holds (else the first) is the
  // one compared.
  for (size_t i = 0; i < out->size();) {
    size_t end = i + 1;
    while (end < out->size() && (*out)[end].key == (*out)[i].key)
      ++end;
    if (end - i > 1) {
      file_journal_entry record;
      size_t keep = i;
      if (tree_->get_entry((*out)[i].path, &record)) {
        for (size_t j = i; j < end; ++j) {
          if ((*out)[j].path == record.path)
            keep = j;
        }
      }
      std::swap((*out)[i], (*out)[keep]);
      for (size_t j = i + 1; j < end; ++j)
        (*out)[j].folded_twin = true;
    }
    i = end;
  }
  return true;
}

void tree_comparison::collect_local_tree(
    std::vector<server_path>* namespace_paths,
    std::vector<server_path>* selsync_list) {
  links_->list_namespace_paths(namespace_paths);
  links_->copy_to_update_list(selsync_list);
}

bool tree_comparison::excluded(const server_path& path,
                               const std::vector<server_path>& selsync_list) {
  if (!pass_.outside) {
    if (starts_with_folded(path.str(), pass_.excluded_prefix.str()))
      return true;
    pass_.outside = true;
  }
  if (links_->entry_ignored_by_selective_sync(path, selsync_list)) {
    pass_.excluded_prefix = server_path(path.str() + u"/");
    pass_.outside = false;
    return true;
  }
  return false;
}

bool tree_comparison::check_stray_hidden_folder(
    const local_path& root,
    const local_item& item,
    const std::vector<server_path>& namespace_paths,
    std::vector<local_path>* stray_folders) {
  if (last_name(item.path.str()) != share_marker_name)
    return false;
  const server_path parent = parent_server_path(item.path);
  for (const server_path& ns : namespace_paths) {
    if (equal_folded(ns.str(), parent.str()))
      return true;
  }
  stray_folders->push_back(join_local(root, parent));
  return true;
}

bool tree_comparison::filtered_name(const file_journal_entry& entry) {
  const std::u16string_view name = last_name(entry.path.str());
  const bool dir = entry.is_dir() || entry.updated_is_dir();
  return dir ? is_ignored_folder_name(name)
             : (is_ignored_extension(name) || is_ignored_name(name));
}

bool tree_comparison::classify_journal_entry(
    const file_journal_entry& entry,
    std::vector<server_path>* filtered_paths,
    std::vector<server_path>* cloud_paths) {
  if (filtered_name(entry)) {
    filtered_paths->push_back(entry.path);
    return true;
  }
  note_icon_state(entry);
  if (entry.updated.state == 4 || entry.updated.state == 6)
    cloud_paths->push_back(entry.path);
  return true;
}

void tree_comparison::note_icon_state(const file_journal_entry& entry) {
  uint8_t state = 0;
  if (!links_->icon_state_of(entry, kIconBits, &state)) {
    links_->update_icon_state(entry, kIconBits);
    return;
  }
  icon_states_.emplace_back(entry.path, state);
  if (icon_states_.size() >= kIconBatch)
    flush_icon_states();
}

void tree_comparison::flush_icon_states() {
  if (icon_states_.empty())
    return;
  links_->queue_icon_states(icon_states_);
  icon_states_.clear();
}

bool tree_comparison::create_missing_ancestors(
    const file_journal_entry& entry,
    std::vector<server_path>* created_folders) {
  bool created = false;
  for (server_path p = parent_server_path(entry.path);
       !p.empty() && !tree_->has_entry(p); p = parent_server_path(p)) {
    file_journal_entry placeholder;
    placeholder.path = p;
    placeholder.updated.dir = 1;
    placeholder.updated.state = 4;
    placeholder.updated.size = 0;
    placeholder.updated.fj_hash = std::string(20, '\xff');
    placeholder.updated.ns = 0;
    links_->update_icon_state(placeholder, kIconBits);
    // A write that fails made nothing: the walk goes on with this record
    // instead of coming back to it for ever.
    if (!tree_->put_entry(placeholder))
      break;
    created_folders->push_back(p);
    created = true;
  }
  return created;
}

bool tree_comparison::parent_seen(const std::string& key) {
  while (!ancestors_.empty() &&
         key.compare(0, subtree_prefix(ancestors_.back()).size(),
                     subtree_prefix(ancestors_.back())) != 0) {
    ancestors_.pop_back();
  }
  const size_t cut = key.rfind('\x1f');
  const std::string parent =
      cut == 0 ? std::string(kRootKey) : key.substr(0, cut);
  const bool seen = !ancestors_.empty() && ancestors_.back() == parent;
  return seen;
}

bool tree_comparison::tree_detect_file(const local_path& root,
                                       std::vector<server_path>* filtered_paths,
                                       std::vector<local_path>* stray_folders,
                                       std::vector<server_path>* cloud_paths,
                                       const std::function<void(const server_path&)>& before_listing) {
  pass_.outside = true;
  pass_.excluded_prefix = server_path();
  ancestors_.assign(1, kRootKey);
  // What the walk found goes to the overlay queue however it ends.
  icon_states_.clear();
  struct flush_on_return {
    tree_comparison* walk;
    ~flush_on_return() { walk->flush_icon_states(); }
  } flush{this};
  passed_over_.clear();
  unlisted_.clear();
  unlisted_paths_.clear();

  std::vector<server_path> namespace_paths;
  std::vector<server_path> selsync_list;
  std::vector<server_path> created_folders;
  collect_local_tree(&namespace_paths, &selsync_list);

  // The committed records the walk reads, for the update after it (from
  // here on the journal notes the keys it writes); dropped unless the walk
  // goes to its end.
  struct seen_kept {
    comp_tree* tree;
    uint64_t round;
    std::vector<seen_records::record> records;
    bool complete = false;
    ~seen_kept() {
      if (complete)
        tree->complete_seen_records(round, std::move(records));
      else
        tree->drop_seen_records();
    }
  } seen{tree_, tree_->begin_seen_records(), {}};
  journal_walk journal(*tree_, /*read_ahead=*/true, &seen.records);
  journal.seek(std::string(kRootKey) + '\0');  // past the version and "/"
  // Keys of the folders whose listing was read, and of the folder records
  // found removed in this pass.
  std::unordered_set<std::string> listed;
  std::unordered_set<std::string> removed_folders;
  local_walk local(*this, root, &listed, &unlisted_, &unlisted_paths_,
                   server_path(u"/"), &before_listing);
  auto changes = std::make_unique<std::vector<file_request>>();

  file_journal_entry entry;
  bool decoded = false;
  auto decode = [&] {
    if (decoded)
      return;
    journal.take_entry(&entry);
    decoded = true;
  };
  auto next_record = [&] {
    ancestors_.push_back(journal.key());
    journal.next();
    decoded = false;
  };
  // Placeholders for the record's missing folders; true when the walk went
  // back to the highest of them.
  auto fill_ancestors = [&] {
    if (parent_seen(journal.key()))
      return false;
    if (!create_missing_ancestors(entry, &created_folders))
      return false;
    journal.seek(journal_key(created_folders.back()));
    decoded = false;
    return true;
  };

  // Another spelling of a compared name: reported, and neither compared nor
  // walked.
  auto passed_twin = [&](const local_item& item) {
    if (!item.folded_twin)
      return false;
    tree_->links().unsyncable_name(join_local(root, item.path));
    local.advance(false);
    return true;
  };
  // A local item without a record: an excluded folder is not walked; any
  // other item but a share marker is new here.
  auto examine_local_only = [&](const local_item& item) {
    const bool out = excluded(item.path, selsync_list);
    if (!out &&
        !check_stray_hidden_folder(root, item, namespace_paths, stray_folders))
      note_local_change(root, item, changes.get());
    local.advance(!out);
  };
  // A record without a local item.
  auto examine_record_only = [&] {
    const size_t filtered = filtered_paths->size();
    classify_journal_entry(entry, filtered_paths, cloud_paths);
    if (filtered_paths->size() == filtered)
      note_local_removal(root, entry, listed, &removed_folders, changes.get());
  };

  while (journal.valid() && local.valid()) {
    if (stopped())
      return false;
    const local_item& item = local.current();
    if (passed_twin(item))
      continue;
    const int r = journal.key().compare(item.key);
    if (r > 0) {
      examine_local_only(item);
      continue;
    }
    decode();
    if (fill_ancestors())
      continue;
    if (r < 0) {
      examine_record_only();
      next_record();
      continue;
    }
    const bool out = excluded(entry.path, selsync_list);
    if (!out &&
        !check_stray_hidden_folder(root, item, namespace_paths, stray_folders))
      note_record_change(root, item, entry, local.current_folder(),
                         changes.get());
    classify_journal_entry(entry, filtered_paths, cloud_paths);
    next_record();
    local.advance(!out);
  }
  while (journal.valid()) {
    if (stopped())
      return false;
    decode();
    if (fill_ancestors())
      continue;
    examine_record_only();
    next_record();
  }
  while (local.valid()) {
    if (stopped())
      return false;
    const local_item& item = local.current();
    if (passed_twin(item))
      continue;
    examine_local_only(item);
  }
  flush_icon_states();
  if (stopped())
    return false;
  seen.complete = true;
  drop_unlisted_folders(root, changes.get());
  // Each is tried again while the engine runs (the folder watcher), and
  // the sync is not "up to date" while one waits.
  links_->unreadable_folders(unlisted_paths_);
  if (!changes->empty()) {
    file_change_transaction* intake =
        intake_ ? intake_ : file_change_transaction::GetInstance();
    links_->post_to_sync_thread(
        FROM_HERE, [intake, batch = std::shared_ptr<std::vector<file_request>>(
                                std::move(changes))]() mutable {
          intake->apply_detected_changes(
              std::make_unique<std::vector<file_request>>(std::move(*batch)));
        });
  }
  reconcile_double_clicks(&created_folders);
  return true;
}

void tree_comparison::drop_unlisted_folders(
    const local_path& root,
    std::vector<file_request>* changes) const {
  // A new folder that could not be listed is not put in the cloud empty:
  // it waits until it can be read.
  if (unlisted_.empty())
    return;
  const size_t root_length = root.str().size();
  std::erase_if(*changes, [&](const file_request& r) {
    return r.kind == kRequestChanged && r.is_dir &&
           r.path.size() > root_length &&
           unlisted_.contains(
               journal_key(server_path(r.path.substr(root_length))));
  });
}

void tree_comparison::note_local_change(const local_path& root,
                                        const local_item& item,
                                        std::vector<file_request>* out) {
  file_request r;
  r.kind = kRequestChanged;
  r.is_dir = item.is_dir ? 1 : 0;
  r.path = join_local(root, item.path).str();
  out->push_back(std::move(r));
}

void tree_comparison::note_record_change(const local_path& root,
                                         const local_item& item,
                                         const file_journal_entry& entry,
                                         platform::folder_handle* folder,
                                         std::vector<file_request>* out) {
  const uint8_t s = entry.local.state;
  bool changed = false;
  if (s == 1 || s == 2 || s == 3) {
    if (entry.is_dir() != item.is_dir) {
      changed = true;
    } else if (!item.is_dir) {
      // By its name in its folder held open: one name to resolve, not the
      // whole path again for every file.
      platform::file_stat st;
      const uint32_t error =
          folder ? folder->stat(item.name, &st)
                 : platform::current_file_system().stat(
                       local_utf8(root, item.path), &st);
      if (error == platform::kErrorSuccess) {
        changed = static_cast<int64_t>(st.size) != entry.local.size ||
                  journal_time_from_unix_ns(st.mtime_ns) != entry.local.mtime;
      }
    }
  } else {
    // On disk, but the journal keeps no local version of it (none yet, or
    // a removal): new here, unless a cloud change of the path waits, which
    // the downloads settle.
    changed = entry.updated.state == 0;
  }
  if (changed)
    note_local_change(root, item, out);
}

void tree_comparison::note_local_removal(
    const local_path& root,
    const file_journal_entry& entry,
    const std::unordered_set<std::string>& listed,
    std::unordered_set<std::string>* removed_folders,
    std::vector<file_request>* out) {
  const uint8_t s = entry.local.state;
  if (s != 1 && s != 2 && s != 3)
    return;  // no local version to remove
  // A cloud change waits: the downloads settle the path, and a synced file
  // comes back with the cloud's version. A local change not committed yet
  // whose file went is a removal all the same: its upload has nothing left
  // to send, and left pending it would be committed from the stored content
  // over whatever the cloud holds then (its removal names the version it
  // replaced, so the cloud refuses it when another client changed the path).
  if (entry.updated.state != 0 && s == 1)
    return;
  if (passed_over_.contains(journal_key(entry.path)))
    return;  // a link or a special file now: the cloud keeps its version
  // Only where the folder was read: an unreadable or excluded folder, or
  // one not walked, says nothing about what it holds.
  const std::string parent = journal_key(parent_server_path(entry.path));
  if (!listed.contains(parent) && !removed_folders->contains(parent))
    return;
  const bool dir = entry.is_dir();
  if (links_->is_ignored_by_selective_sync(entry.path, dir))
    return;
  file_request r;
  r.kind = kRequestRemoved;
  r.is_dir = dir ? 1 : 0;
  r.path = join_local(root, entry.path).str();
  out->push_back(std::move(r));
  if (dir)
    removed_folders->insert(journal_key(entry.path));
}

void tree_comparison::reconcile_double_clicks(
    std::vector<server_path>* created_folders) {
  auto file_requests = std::make_unique<std::vector<file_request>>();
  auto stale_copies = std::make_unique<std::vector<local_path>>();
  std::vector<std::pair<local_path, server_path>> records;
  CloudDbclickInfo* store =
      dbclick_ ? dbclick_ : CloudDbclickInfo::GetInstance();
  if (store->list_records(&records)) {
    platform::file_system& fs = platform::current_file_system();
    for (const auto& [copy, cloud] : records) {
      file_journal_entry entry;
      if (!tree_->get_entry(cloud, &entry))
        continue;
      // The store keeps the copy's path with letters lower-cased; the disk
      // here tells case apart.
      local_path on_disk;
      platform::file_stat st;
      if (!resolve_folded_path(copy, &on_disk) ||
          fs.stat(platform::utf16_to_utf8(on_disk.str()), &st) !=
              platform::kErrorSuccess) {
        stale_copies->push_back(copy);
        continue;
      }
      const bool dir = entry.local.dir == 1 ||
                       (entry.local.dir == 255 && entry.updated.dir == 1);
      if (!links_->is_ignored_by_selective_sync(cloud, dir)) {
        stale_copies->push_back(copy);
        continue;
      }
      if (journal_time_from_unix_ns(st.mtime_ns) == entry.local.mtime &&
          static_cast<int64_t>(st.size) == entry.local.size) {
        continue;
      }
      file_request request;
      request.kind = kRequestChanged;
      request.has_source = true;
      request.is_dir = 0;
      request.path = cloud.str();
      request.source_path = on_disk;
      file_requests->push_back(std::move(request));
    }
  }
  if (!created_folders->empty()) {
    links_->queue_cloud_paths(*created_folders);
    created_folders->clear();
  }
  if (!file_requests->empty()) {
    file_change_transaction* intake =
        intake_ ? intake_ : file_change_transaction::GetInstance();
    links_->post_to_sync_thread(
        FROM_HERE, [intake, batch = std::shared_ptr<std::vector<file_request>>(
                                std::move(file_requests))]() mutable {
          intake->apply_detected_changes(
              std::make_unique<std::vector<file_request>>(std::move(*batch)));
        });
  }
  if (!stale_copies->empty()) {
    links_->post_to_sync_thread(
        FROM_HERE, [store, list = std::shared_ptr<std::vector<local_path>>(
                               std::move(stale_copies))]() mutable {
          store->remove_records(
              std::make_unique<std::vector<local_path>>(std::move(*list)));
        });
  }
}

// --- The folder watcher's questions ---

bool tree_comparison::compare_subtree(
    const local_path& root,
    const server_path& folder,
    const std::function<void(const server_path&)>& before_listing,
    std::vector<file_request>* out) {
  pass_.outside = true;
  pass_.excluded_prefix = server_path();
  passed_over_.clear();
  unlisted_.clear();
  unlisted_paths_.clear();
  std::vector<server_path> namespace_paths;
  std::vector<server_path> selsync_list;
  collect_local_tree(&namespace_paths, &selsync_list);

  const bool whole = folder.str() == u"/";
  const std::string prefix = subtree_prefix(journal_key(folder));
  journal_walk journal(*tree_);
  journal.seek(whole ? std::string(kRootKey) + '\0' : prefix);
  auto in_subtree = [&] {
    return journal.valid() &&
           journal.key().compare(0, prefix.size(), prefix) == 0;
  };
  std::unordered_set<std::string> listed;
  std::unordered_set<std::string> removed_folders;
  local_walk local(*this, root, &listed, &unlisted_, &unlisted_paths_, folder,
                   &before_listing);

  file_journal_entry entry;
  auto decode = [&] { journal.take_entry(&entry); };
  auto marker = [](const local_item& item) {
    return last_name(item.path.str()) == share_marker_name;
  };
  auto local_only = [&](const local_item& item) {
    if (item.folded_twin) {
      tree_->links().unsyncable_name(join_local(root, item.path));
      local.advance(false);
      return;
    }
    const bool off = excluded(item.path, selsync_list);
    if (!off && !marker(item))
      note_local_change(root, item, out);
    local.advance(!off);
  };
  auto record_only = [&] {
    decode();
    if (!filtered_name(entry))
      note_local_removal(root, entry, listed, &removed_folders, out);
    journal.next();
  };

  while (in_subtree() && local.valid()) {
    if (stopped())
      return false;
    const local_item& item = local.current();
    const int r = journal.key().compare(item.key);
    if (r > 0 || item.folded_twin) {
      local_only(item);
      continue;
    }
    if (r < 0) {
      record_only();
      continue;
    }
    decode();
    const bool off = excluded(entry.path, selsync_list);
    if (!off && !marker(item))
      note_record_change(root, item, entry, local.current_folder(), out);
    journal.next();
    local.advance(!off);
  }
  while (in_subtree()) {
    if (stopped())
      return false;
    record_only();
  }
  while (local.valid()) {
    if (stopped())
      return false;
    local_only(local.current());
  }
  if (stopped())
    return false;
  drop_unlisted_folders(root, out);
  return true;
}

bool tree_comparison::folded_twin(const local_path& root,
                                  const server_path& path) {
  platform::file_system& fs = platform::current_file_system();
  for (server_path p = path; !p.empty() && p.str() != u"/";
       p = parent_server_path(p)) {
    file_journal_entry e;
    if (!tree_->get_entry(p, &e) || e.path == p)
      continue;
    platform::file_stat st;
    if (fs.stat(local_utf8(root, e.path), &st) == platform::kErrorSuccess)
      return true;
  }
  return false;
}

bool tree_comparison::other_spelling_exists(const local_path& root,
                                            const server_path& path) {
  const std::string folder = local_utf8(root, parent_server_path(path));
  auto found = spellings_.find(folder);
  if (found == spellings_.end()) {
    std::vector<platform::fs_entry> entries;
    std::vector<std::u16string> names;
    if (platform::current_file_system().list(folder, &entries) ==
        platform::kErrorSuccess) {
      for (const platform::fs_entry& e : entries)
        names.push_back(platform::utf8_to_utf16(e.name));
    }
    found = spellings_.emplace(folder, std::move(names)).first;
  }
  const std::u16string name(last_name(path.str()));
  for (const std::u16string& other : found->second) {
    if (other != name && equal_folded(other, name))
      return true;
  }
  return false;
}

tree_comparison::seen tree_comparison::examine_path(
    const local_path& root,
    const server_path& path,
    bool was_dir,
    std::vector<file_request>* out) {
  const std::string local = local_utf8(root, path);
  platform::fs_kind kind = platform::fs_kind::regular;
  platform::file_stat st;
  if (const uint32_t error = platform::stat_no_follow(local, &kind, &st);
      error != platform::kErrorSuccess) {
    if (error != platform::kErrorFileNotFound &&
        error != platform::kErrorPathNotFound) {
      // Not gone: its folder cannot be searched (its mode changed since
      // the notice). The folder waits to be read again.
      report_not_synced(error == platform::kErrorAccessDenied
                            ? kNotSyncedUnreadableFolder
                            : kNotSyncedFolderUnlisted,
                        local_utf8(root, parent_server_path(path)));
      return seen::unreadable;
    }
    if (other_spelling_exists(root, path) ||
        links_->is_ignored_by_selective_sync(path, was_dir)) {
      return seen::nothing;
    }
    file_request r;
    r.kind = kRequestRemoved;
    r.is_dir = was_dir ? 1 : 0;
    r.path = join_local(root, path).str();
    out->push_back(std::move(r));
    return seen::removed;
  }
  if (kind == platform::fs_kind::link || kind == platform::fs_kind::other) {
    report_not_synced(kind == platform::fs_kind::link ? kNotSyncedLink
                                                      : kNotSyncedSpecialFile,
                      local);
    return seen::nothing;
  }
  const bool dir = kind == platform::fs_kind::folder;
  const std::u16string_view name = last_name(path.str());
  if ((dir ? is_ignored_folder_name(name) : is_ignored_name(name)) ||
      name == share_marker_name ||
      links_->is_ignored_by_selective_sync(path, dir)) {
    return seen::nothing;
  }
  if (folded_twin(root, path)) {
    tree_->links().unsyncable_name(join_local(root, path));
    return seen::nothing;
  }
  if (!dir) {
    // As the intake's own test: a synced file of the same size and time
    // brings nothing new (a file the engine placed, given its times).
    file_journal_entry e;
    if (tree_->get_entry(path, &e) && e.local.state == 1 && !e.is_dir() &&
        static_cast<int64_t>(st.size) == e.local.size &&
        journal_time_from_unix_ns(st.mtime_ns) == e.local.mtime) {
      return seen::nothing;
    }
  }
  file_request r;
  r.kind = kRequestChanged;
  r.is_dir = dir ? 1 : 0;
  r.path = join_local(root, path).str();
  out->push_back(std::move(r));
  return dir ? seen::folder : seen::file;
}

}  // namespace engine
