/*
 * Tracks which cloud folders stay off this computer and brings them back down once they are
 * selected again. Re-included folders enter redownload_queue, which clears their old state, stores
 * the queue and lets start_next_redownload send one tree request. The answer arrives in
 * on_redownload_tree_result, which feeds the queue again, either as finished or as due for a
 * retry. _reDownloadBusy ties these steps together: it is true while the request for the front
 * entry is out. Two containment tests exist side by side: lies_under compares components exactly
 * and serves the list work, while path_in_folder folds A to Z, resolves dots and decides whether a
 * path is excluded.
 */
#include "engine/selsync/sel_sync.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/neutral_selsync_links.h"
#include "platform/base/clock.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// --- Observers ---

std::mutex& observers_lock() {
  // A function-local static is built on first use, so an observer can register even while other
  // statics are still being initialised.
  static std::mutex lock;
  return lock;
}
std::vector<SelSyncObserver*>& observers() {
  static std::vector<SelSyncObserver*> list;
  return list;
}

bool still_registered(SelSyncObserver* o) {
  std::lock_guard<std::mutex> hold(observers_lock());
  const auto& list = observers();
  return std::find(list.begin(), list.end(), o) != list.end();
}

// Calls `fn` with the mutex released, because it is not recursive and a callback may itself add or
// remove observers. Each pointer is looked up again just before its call; an observer added during
// the walk is not in the copy and waits for the next one.
template <class Fn>
void walk_observers(Fn fn) {
  std::vector<SelSyncObserver*> copy;
  {
    std::lock_guard<std::mutex> hold(observers_lock());
    copy = observers();
  }
  for (SelSyncObserver* o : copy) {
    if (still_registered(o))
      fn(o);
  }
}

selsync_links& standalone() {
  static neutral_selsync_links links;
  return links;
}

// --- Path pieces ---

bool is_separator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// One code unit upper-cased with the full Unicode simple case mapping, as
// the per-character upper-casing of the platform the lists come from does.
char16_t upper_unit(char16_t c) {
  if (c < 0x80)
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // Half of a surrogate pair has no case mapping of its own, so characters beyond the 16-bit range
  // compare exactly.
  if (c >= 0xD800 && c <= 0xDFFF)
    return c;
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // Without this locale only a to z are folded.
  if (!utf8)
    return c;
  wint_t up = towupper_l(static_cast<wint_t>(c), utf8);
  // A mapping that does not fit one code unit is dropped, which keeps upper-casing from changing a
  // string's length.
  return up <= 0xFFFF ? static_cast<char16_t>(up) : c;
}

// Only A to Z fold: the engine never changes the C run time's locale.
char16_t lower_ascii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Components of a path: a leading separator is the first component ("/"),
// empty components between repeated separators are dropped.
std::vector<std::u16string> components(const std::u16string& path) {
  // For example "/a//b\" gives {"/", "a", "b"}, while "a/b" gives {"a", "b"}; the first component
  // therefore tells a rooted path from a relative one.
  std::vector<std::u16string> out;
  size_t i = 0;
  if (!path.empty() && is_separator(path[0])) {
    out.push_back(u"/");
    i = 1;
  }
  std::u16string part;
  for (; i < path.size(); ++i) {
    if (is_separator(path[i])) {
      if (!part.empty())
        out.push_back(std::move(part));
      // `part` may have just been moved from, which leaves its content unspecified; it has to be
      // cleared before it collects the next component.
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (!part.empty())
    out.push_back(std::move(part));
  return out;
}

// The lexical absolute form of a path: "/" between components, "." and ".."
// resolved (".." at the top stays at the top), no trailing separator except
// for "/" itself. A path without a leading separator is taken from the top.
// False for an empty path.
bool absolute_form(const std::u16string& path, std::u16string* out) {
  if (path.empty())
    return false;
  // `parts` works as a stack: "/a/./b/../c" pushes a and b, pops b at "..", pushes c and is
  // written out as "/a/c".
  std::vector<std::u16string> parts;
  for (std::u16string& c : components(path)) {
    if (c == u"/" || c == u".")
      continue;
    if (c == u"..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(std::move(c));
  }
  out->clear();
  for (const std::u16string& c : parts) {
    *out += u'/';
    *out += c;
  }
  if (out->empty())
    *out = u"/";
  return true;
}

bool equal_ascii_ignore_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i]))
      return false;
  }
  return true;
}

}  // namespace

// --- selsync_observers ---

void selsync_observers::add(SelSyncObserver* observer) {
  std::lock_guard<std::mutex> hold(observers_lock());
  auto& list = observers();
  // A second registration is ignored, so an observer gets one call per event and a single remove
  // is enough.
  if (std::find(list.begin(), list.end(), observer) == list.end())
    list.push_back(observer);
}

void selsync_observers::remove(SelSyncObserver* observer) {
  std::lock_guard<std::mutex> hold(observers_lock());
  auto& list = observers();
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

void selsync_observers::notify_changed(const path_list& ignore_list) {
  walk_observers(
      [&](SelSyncObserver* o) { o->OnSelSyncListChanged(ignore_list); });
}

void selsync_observers::notify_loaded(const path_list& ignore_list) {
  walk_observers(
      [&](SelSyncObserver* o) { o->OnSelSyncListLoaded(ignore_list); });
}

// --- sel_sync ---

sel_sync::sel_sync() : links_(&standalone()) {}

sel_sync::~sel_sync() {
  // The timer's callback captures `this`, so it must not outlive the object.
  set_retry_timer(false);
}

void sel_sync::set_links(selsync_links* links) {
  links_ = links ? links : &standalone();
}

selsync_links& sel_sync::links() const {
  return *links_;
}

void sel_sync::on_ignore_list_changed() {}
void sel_sync::on_delete_queue_drained() {}

// Observers hear of the list only after the database took it. On failure the list in memory keeps
// the change, and callers that need to know must look at the result.
bool sel_sync::store_ignore_list() {
  DatabaseSync* db = links().db();
  if (!db || !db->set_selective_sync_ignore_list(_ignoreList))
    return false;
  selsync_observers::notify_changed(_ignoreList);
  return true;
}

bool sel_sync::clear_ignore_list() {
  _ignoreList.clear();
  store_ignore_list();
  return true;
}

// The list is stored, and observers are called, with the lock held. The mutex is recursive, so an
// observer can call back into this method on the same thread without blocking itself.
bool sel_sync::update_list_item(std::u16string path, bool add) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  auto it = std::find(_ignoreList.begin(), _ignoreList.end(), path);
  const bool found = it != _ignoreList.end();
  if (found && !add) {
    _ignoreList.erase(it);
    store_ignore_list();
  } else if (!found && add) {
    _ignoreList.push_back(std::move(path));
    store_ignore_list();
  }
  return true;
}

bool sel_sync::merge_to_update_list(const path_list& list) {
  // store_queue writes the re-download queue through the same database call, so storing the
  // to-update list while the queue holds entries replaces their stored copy. The check only logs;
  // the merge goes on.
  if (!_reDownloadList.empty())
    ZLOG_WARNING("Check failed: _reDownloadList.empty(). ");
  // Read from a copy: the callers pass the to-update list itself.
  const path_list add = list;
  for (const std::u16string& p : add) {
    // The search covers the list as it grows, so duplicates inside `list` are dropped too: {/p,
    // /q, /p} adds /p and /q.
    if (std::find(_toUpdateList.begin(), _toUpdateList.end(), p) ==
        _toUpdateList.end()) {
      _toUpdateList.push_back(p);
    }
  }
  DatabaseSync* db = links().db();
  return db && db->store_to_update_list(_toUpdateList);
}

// One non-empty list is enough to replace both, so the other may end up empty. Nothing is stored
// here and no observer is told.
bool sel_sync::take_over_pref_lists() {
  path_list ignore, to_update;
  links().take_legacy_lists(&ignore, &to_update);
  if (ignore.empty() && to_update.empty())
    return true;
  _ignoreList = std::move(ignore);
  _toUpdateList = std::move(to_update);
  return false;
}

// --- List operations ---

void sel_sync::parse_path_list(const std::u16string& text, path_list* list) {
  list->clear();
  size_t begin = 0;
  // The bound is inclusive so that the last part is handled like the others; `begin` then becomes
  // size + 1 and ends the loop. In "|/a||/b|" the bars at 0 and 4 close empty parts, which are
  // skipped, leaving /a and /b.
  while (begin <= text.size()) {
    size_t bar = text.find(u'|', begin);
    if (bar == std::u16string::npos)
      bar = text.size();
    if (bar > begin)
      list->push_back(text.substr(begin, bar - begin));
    begin = bar + 1;
  }
}

void sel_sync::join_path_list(const path_list& list, std::string* out) {
  out->clear();
  for (const std::u16string& p : list) {
    if (p.empty())
      continue;
    *out += platform::utf16_to_utf8(p);
    *out += '|';
  }
}

void sel_sync::remove_path_ignore_case(path_list* list,
                                       const std::u16string& path) {
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (equals_ignore_case(*it, path)) {
      // Erasing invalidates the iterator, so the method returns at once; a later duplicate stays
      // in the list.
      list->erase(it);
      return;
    }
  }
}

bool sel_sync::equals_ignore_case(const std::u16string& a,
                                  const std::u16string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_unit(a[i]) != upper_unit(b[i]))
      return false;
  }
  return true;
}

// Comparing whole components keeps "/ab" from counting as inside "/a". "/" is a component of its
// own, so it holds every other rooted path, unlike in path_in_folder.
bool sel_sync::lies_under(const std::u16string& path,
                          const std::u16string& folder) {
  const auto p = components(path);
  const auto f = components(folder);
  // This also protects the comparison below, which reads as many components from `p` as `f` has.
  if (f.size() >= p.size())
    return false;
  return std::equal(f.begin(), f.end(), p.begin());
}

// Takes copies because both are altered for the comparison. With the closing "/" the order is "/a
// b/", "/a/", "/a/z/", "/ab/", as a space sorts before "/". Compared as plain text, "/a b" would
// fall between "/a" and "/a/b" and split a folder from its contents.
bool sel_sync::path_order_less(std::u16string a, std::u16string b) {
  if (!a.empty() && a[0] != u'/')
    a.insert(a.begin(), u'/');
  if (!b.empty() && b[0] != u'/')
    b.insert(b.begin(), u'/');
  // Each path ends in one "/", so that a folder sorts right before what it
  // holds; the top "/" already does (as "//" it came after "/%").
  if (a.empty() || a.back() != u'/')
    a += u'/';
  if (b.empty() || b.back() != u'/')
    b += u'/';
  return a < b;
}

// Relies on the sort placing descendants directly behind their folder, so one pass against the
// last kept entry `c` is enough. {/b, /a/x, /a, "/a b"} sorts to {"/a b", /a, /a/x, /b} and loses
// /a/x. Equal entries all stay, since a path does not lie under itself.
void sel_sync::normalize_list(path_list* list) {
  std::stable_sort(list->begin(), list->end(), &sel_sync::path_order_less);
  if (list->empty())
    return;
  size_t c = 0;
  size_t n = 1;
  while (n < list->size()) {
    if (lies_under((*list)[n], (*list)[c])) {
      // `n` stays put, because the erase moves the next candidate into its place.
      list->erase(list->begin() + n);
    } else {
      c = n;
      ++n;
    }
  }
}

// A folder in both lists is unchanged and leaves both. An old exclusion below a new one is still
// excluded and leaves *removed. With added {/a/b, /c} and removed {/C, /a/b/d, /e}, /a/b drops
// /a/b/d, /c cancels against /C, and {/a/b} and {/e} remain. Narrowing /a to /a/b leaves both
// entries in place.
void sel_sync::diff_ignore_lists(path_list* added, path_list* removed) {
  auto n = added->begin();
  while (n != added->end()) {
    bool erased = false;
    auto o = removed->begin();
    while (o != removed->end()) {
      if (equals_ignore_case(*n, *o)) {
        removed->erase(o);
        n = added->erase(n);
        erased = true;
        break;
      }
      if (lies_under(*o, *n))
        o = removed->erase(o);
      else
        ++o;
    }
    if (!erased)
      ++n;
  }
}

bool sel_sync::path_in_folder(const std::u16string& path,
                              const std::u16string& folder) {
  std::u16string p, f;
  if (!absolute_form(path, &p) || !absolute_form(folder, &f))
    return false;
  if (f.size() > p.size())
    return false;
  if (f.size() == p.size())
    return equal_ascii_ignore_case(p, f);
  // "/" is the one form ending in a separator: it holds only itself.
  if (f == u"/")
    return false;
  // The separator must follow directly after the folder's text; without this test "/ab/x" would
  // count as inside "/a".
  return p[f.size()] == u'/' &&
         equal_ascii_ignore_case(std::u16string_view(p).substr(0, f.size()), f);
}

bool sel_sync::path_in_folder_list(const std::u16string& path,
                                   const path_list& list,
                                   std::u16string* matched) {
  for (const std::u16string& folder : list) {
    if (path_in_folder(path, folder)) {
      // `matched` is written only on a hit and gets the entry as it stands in the list, not its
      // absolute form.
      if (matched)
        *matched = folder;
      return true;
    }
  }
  return false;
}

bool sel_sync::is_under_ignore_list(const std::u16string& path) const {
  return path_in_folder_list(path, _ignoreList);
}

bool sel_sync::delete_record_greater(delete_record a, delete_record b) {
  // A longer path is greater than its own prefix, so "/s/a/x.txt" comes before "/s/a" and a
  // folder's turn comes after its contents.
  return a.path > b.path;
}

// --- Re-download queue ---

void sel_sync::store_queue() {
  DatabaseSync* db = links().db();
  if (db)
    db->store_to_update_list(_reDownloadList);
}

// Add, remove and peek use `list`; finished and retry work on the stored front entry and ignore
// it. `kind` decides what happens to the ignore list: on add, 1 re-includes the folder at once; on
// finished, 1 stores the list, 2 calls on_ignore_list_changed, and other values change it in
// memory only.
void sel_sync::redownload_queue(path_list* list, uint32_t op, int32_t kind) {
  switch (op) {
    case kQueueAdd: {
      for (const std::u16string& p : *list) {
        // Entries already queued at or below the folder go first, since its own request covers
        // them.
        drop_queued_under(p);
        forget_journal_below(p);
        if (kind == 1) {
          remove_path_ignore_case(&_ignoreList, p);
          store_ignore_list();
        }
        local_path local;
        if (server_to_local_path(server_path(p), &local)) {
          std::error_code ec;
          // The error code keeps a failure from throwing; the folder is queued either way.
          std::filesystem::create_directories(
              platform::utf16_to_utf8(local.str()), ec);
        }
      }
      // Appending after the loop means entries of one call are not checked against each other:
      // {/a/b, /A, /z} is queued as all three.
      _reDownloadList.insert(_reDownloadList.end(), list->begin(), list->end());
      store_queue();
      start_next_redownload();
      break;
    }
    case kQueueRemove: {
      auto q = _reDownloadList.begin();
      while (q != _reDownloadList.end()) {
        const bool listed = std::any_of(
            list->begin(), list->end(),
            [&](const auto& p) { return equals_ignore_case(p, *q); });
        if (!listed) {
          ++q;
          continue;
        }
        // The front's request is out, so it is cancelled before the entry goes. If the flag stayed
        // set, start_next_redownload would refuse to send the next one.
        if (_reDownloadBusy && q == _reDownloadList.begin()) {
          links().cancel_redownload_tree();
          _reDownloadBusy = false;
        }
        q = _reDownloadList.erase(q);
        store_queue();
      }
      start_next_redownload();
      break;
    }
    case kQueuePeek:
      list->clear();
      if (!_reDownloadList.empty())
        list->push_back(_reDownloadList.front());
      break;
    case kQueueFinished: {
      if (_reDownloadList.empty())
        break;
      // Must run before the front is erased below, as that entry names the folder to re-include.
      remove_path_ignore_case(&_ignoreList, _reDownloadList.front());
      if (kind == 1)
        store_ignore_list();
      else if (kind == 2)
        on_ignore_list_changed();
      _reDownloadList.erase(_reDownloadList.begin());
      store_queue();
      start_next_redownload();
      break;
    }
    case kQueueRetry:
      if (!_reDownloadList.empty())
        set_retry_timer(true);
      break;
    default:
      break;
  }
}

// Can be called after any change of the queue: it does nothing while a request is out or the queue
// is empty. A refused request leaves the flag clear, so a later call tries the same front again.
void sel_sync::start_next_redownload() {
  if (_reDownloadBusy || _reDownloadList.empty())
    return;
  path_list front;
  redownload_queue(&front, kQueuePeek, 0);
  if (links().request_redownload_tree(server_path(front.front()), 0))
    _reDownloadBusy = true;
}

void sel_sync::on_redownload_tree_result(int32_t error,
                                         bool has_reply,
                                         int32_t result_code,
                                         bool failed,
                                         int32_t kind) {
  // Cleared before anything else, because the finished branch starts the next request, which the
  // flag would block. Without a reply record the queue stays as it is and no timer is set.
  _reDownloadBusy = false;
  if (!has_reply)
    return;
  path_list none;
  if (failed && !(error == kRedownloadServerError &&
                  result_code == kRedownloadGoneResult)) {
    redownload_queue(&none, kQueueRetry, kind);
  } else {
    redownload_queue(&none, kQueueFinished, kind);
  }
}

void sel_sync::set_retry_timer(bool start) {
  if (start) {
    // A running timer keeps its deadline; repeated failures do not push the retry back.
    if (_retryTimerRunning)
      return;
    _retryTimerRunning = true;
    _retryTimer.start(FROM_HERE, kRedownloadRetryMs,
                      [this] { on_retry_timer(); });
  } else if (_retryTimerRunning) {
    _retryTimerRunning = false;
    _retryTimer.stop();
  }
}

void sel_sync::on_retry_timer() {
  // Resets the running flag first, so that a new failure can arm the timer again.
  set_retry_timer(false);
  start_next_redownload();
}

// Removes the folder itself in any case, but its descendants only in exact case. The shortened
// queue is not stored here; kQueueAdd stores it once the new entries are appended.
void sel_sync::drop_queued_under(const std::u16string& path) {
  auto q = _reDownloadList.begin();
  while (q != _reDownloadList.end()) {
    if (!equals_ignore_case(*q, path) && !lies_under(*q, path)) {
      ++q;
      continue;
    }
    if (q == _reDownloadList.begin() && _reDownloadBusy) {
      links().cancel_redownload_tree();
      // With the flag clear, the entry that moves to the front next is erased without a second
      // cancel.
      _reDownloadBusy = false;
    }
    q = _reDownloadList.erase(q);
  }
}

namespace {

// Collects descendants before their folder and leaves out `entry` itself, so the journal keeps its
// record of the folder being fetched.
void collect_below(const comp_tree& journal,
                   const file_journal_entry& entry,
                   std::vector<server_path>* out) {
  std::vector<file_journal_entry> children;
  journal.list_children(entry, &children);
  for (const file_journal_entry& child : children) {
    if (journal.has_children(child))
      collect_below(journal, child, out);
    out->push_back(child.path);
  }
}

}  // namespace

bool sel_sync::forget_journal_below(const std::u16string& path) {
  comp_tree* journal = links().journal();
  file_journal_entry entry;
  if (!journal || !journal->get_entry(server_path(path), &entry))
    return false;
  // The paths are gathered in full before the links are told to forget them, so the walk does not
  // run over a journal that is changing.
  std::vector<server_path> below;
  collect_below(*journal, entry, &below);
  links().forget_journal_paths(below);
  return true;
}

void sel_sync::make_aside_path(std::u16string* out,
                               const std::u16string& local) {
  const std::string path = platform::utf16_to_utf8(local);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as occupying the name.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    *out = local;
    return;
  }
  std::filesystem::path p(path);
  const bool dir = std::filesystem::is_directory(p, ec);
  // A folder's name is kept whole, since a dot in it starts no extension: "v1.2" keeps its ".2"
  // before the label, while "f.txt" becomes "f", label, time stamp, ".txt".
  std::string stem = dir ? p.filename().string() : p.stem().string();
  std::string ext = dir ? std::string() : p.extension().string();
  const std::tm t = platform::current_clock().local_now();
  char stamp[80];  // room for six numbers of any size: never cut
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d-%02d-%02d-%02d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  std::string name =
      stem + platform::utf16_to_utf8(links().locale_text(kAsideLabelId)) +
      stamp + ext;
  *out = platform::utf8_to_utf16((p.parent_path() / name).string());
}

// --- Folder tree ---

namespace {

// One level of a path, from the top down. `id` is 0 until the level is matched with the previous
// path or appended as a new item.
struct chain_element {
  uint32_t id = 0;
  std::u16string name;
  uint8_t selected = 1;
};

// The toolkit's base name and directory name of a "/"-separated path.
std::u16string base_name(const std::u16string& x) {
  std::u16string s = x;
  while (s.size() > 1 && is_separator(s.back()))
    s.pop_back();
  if (s == u"/")
    return s;
  size_t slash = s.find_last_of(u"/\\");
  return slash == std::u16string::npos ? s : s.substr(slash + 1);
}

std::u16string dir_name(const std::u16string& x) {
  std::u16string s = x;
  while (s.size() > 1 && is_separator(s.back()))
    s.pop_back();
  if (s == u"/")
    return s;
  // Without a separator the parent is ".", which is its own parent, just as "/" is;
  // build_tree_list ends its climb on either.
  size_t slash = s.find_last_of(u"/\\");
  if (slash == std::u16string::npos)
    return u".";
  if (slash == 0)
    return u"/";
  return s.substr(0, slash);
}

constexpr int kMaxChainSteps = 10000;

}  // namespace

// Turns paths into a flat item list in which a parent precedes its children. Each path is compared
// only with the one before it, so with `sort` false the caller's list must already be in
// path_order_less order. Sorting reorders the caller's list.
void sel_sync::build_tree_list(path_list* paths,
                               std::vector<sel_sync_item>* items,
                               bool sort) const {
  items->clear();
  items->push_back(sel_sync_item{0, 0, kSelSyncRootCaption, 1});
  if (paths->empty())
    return;
  if (sort)
    std::stable_sort(paths->begin(), paths->end(), &sel_sync::path_order_less);
  uint32_t next_id = 1;
  std::vector<chain_element> previous;
  for (const std::u16string& p : *paths) {
    if (p.empty())
      continue;
    std::vector<chain_element> chain;
    std::u16string x = p;
    for (int step = 0; step < kMaxChainSteps; ++step) {
      std::u16string n = base_name(x);
      std::u16string d = dir_name(x);
      if (n != u"/") {
        // The climb runs from the leaf upwards, so each level goes in at the front. Its selection
        // is tested on the full path at that level, so an excluded folder also marks everything
        // below it as 0.
        chain.insert(
            chain.begin(),
            chain_element{
                0, n, static_cast<uint8_t>(is_under_ignore_list(x) ? 0 : 1)});
      }
      if (n == d)
        break;
      x = d;
    }
    if (chain.empty())
      continue;
    const auto append = [&](chain_element& e, uint32_t parent) {
      e.id = next_id++;
      items->push_back(sel_sync_item{e.id, parent, e.name, e.selected});
    };
    if (previous.empty()) {
      // next_id - 1 is the id given last, so each level hangs below the one just appended; for the
      // first it is 0, the root.
      for (chain_element& e : chain)
        append(e, next_id - 1);
    } else {
      bool matching = true;
      size_t i = 0;
      while (i < chain.size()) {
        if (i < previous.size() && matching) {
          if (chain[i].name != previous[i].name) {
            matching = false;
            // `i` is not advanced: the level that differs comes round again and is appended as a
            // new item.
            continue;
          }
          chain[i].id = previous[i].id;
          ++i;
          continue;
        }
        // After /a/b/c with ids 1, 2, 3, the path /a/d/e reuses 1 for a. d differs from b and gets
        // id 4 under 1, and e takes its parent from its own chain: id 5 under 4.
        uint32_t parent;
        if (i == 0)
          parent = 0;
        else if (i < previous.size())
          parent = matching ? previous[i - 1].id : chain[i - 1].id;
        else
          parent = next_id - 1;
        append(chain[i], parent);
        ++i;
      }
    }
    previous = std::move(chain);
  }
}

namespace {

// A folder on either side counts, so one recorded only in the entry's `updated` part is listed as
// well.
bool counts_as_folder(const file_journal_entry& e) {
  return e.is_dir() || e.updated.dir == 1;
}

void walk_folders(const comp_tree& journal,
                  const file_journal_entry& entry,
                  path_list* out) {
  std::vector<file_journal_entry> children;
  journal.list_children(entry, &children);
  for (const file_journal_entry& child : children) {
    if (!counts_as_folder(child))
      continue;
    out->push_back(child.path.str());
    walk_folders(journal, child, out);
  }
}

}  // namespace

// `out` is appended to, not cleared, and stays untouched when the result is false. The folder at
// `path` is not listed itself.
bool sel_sync::collect_folders_below(const std::u16string& path,
                                     path_list* out) {
  comp_tree* journal = links().journal();
  file_journal_entry entry;
  if (!journal || !journal->get_entry(server_path(path), &entry))
    return false;
  walk_folders(*journal, entry, out);
  return true;
}

}  // namespace engine
