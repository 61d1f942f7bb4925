// engine_dispatcher_links: the overlay states the dispatcher computes, kept
// by the pipe server (FileIcon) that the file-manager extensions ask.
#include <utility>

#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_file_icon_links.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/shell_pipe/FileIcon.h"

namespace engine {

namespace {

// The state of a path nobody set: untouched.
constexpr uint8_t kUntouched = 1;

}  // namespace

engine_dispatcher_links::engine_dispatcher_links(engine_pref_store* pref)
    : pref_(pref) {}

engine_dispatcher_links::~engine_dispatcher_links() {
  delete_icon_queue();
}

// The server and its links are built before the lock is taken. On the early return the locals go
// in reverse order: the lock first, then the surplus server, then the links it was given, so the
// server does not outlive them.
void engine_dispatcher_links::create_icon_queue() {
  auto links = std::make_unique<engine_file_icon_links>(pref_);
  auto icons = std::make_unique<FileIcon>(links.get());
  std::lock_guard<std::mutex> hold(icon_lock_);
  if (icons_)
    return;  // the earlier server keeps serving; the new one goes
  // Moving the unique_ptr leaves the links object where it is, so the raw pointer given to the
  // server stays good.
  icon_links_ = std::move(links);
  icons_ = std::move(icons);
}

// Under the lock the members are only emptied, after which the queue calls do nothing and
// path_state answers untouched. The server is stopped outside the lock, so the wait for its worker
// does not hold up those callers. A second call, as from the destructor, finds nothing to stop.
void engine_dispatcher_links::delete_icon_queue() {
  std::unique_ptr<FileIcon> icons;
  std::unique_ptr<engine_file_icon_links> links;
  {
    std::lock_guard<std::mutex> hold(icon_lock_);
    icons = std::move(icons_);
    links = std::move(icon_links_);
  }
  // The worker stops (and is waited for) before its links go.
  icons.reset();
}

// True means the journal had an entry for the path and the state was handed to the dispatcher.
// Only the low byte of bits survives the cast: 0x102 arrives as 0x02.
bool engine_dispatcher_links::update_icon_state(const std::u16string& path,
                                                uint32_t bits) {
  file_journal_entry entry;
  if (!comp_tree::GetInstance()->get_entry(server_path(path), &entry))
    return false;
  sync_dispatcher::GetInstance()->update_icon_state(entry,
                                                    static_cast<uint8_t>(bits));
  return true;
}

void engine_dispatcher_links::queue_icon_state(const server_path& path,
                                               uint8_t state) {
  std::lock_guard<std::mutex> hold(icon_lock_);
  if (icons_)
    icons_->QueuePathState(path, state);
}

void engine_dispatcher_links::queue_icon_states(
    const std::vector<std::pair<server_path, uint8_t>>& states) {
  std::lock_guard<std::mutex> hold(icon_lock_);
  if (icons_)
    icons_->QueuePathStates(states);
}

void engine_dispatcher_links::queue_path_removals(
    std::vector<std::u16string> paths) {
  std::vector<server_path> removed;
  removed.reserve(paths.size());
  // The vector was taken by value, so its strings can be moved out. The list is finished before
  // the lock is taken, which keeps the hold short.
  for (std::u16string& p : paths)
    removed.emplace_back(std::move(p));
  std::lock_guard<std::mutex> hold(icon_lock_);
  if (icons_)
    icons_->QueuePathRemovals(removed);
}

uint8_t engine_dispatcher_links::path_state(
    const std::u16string& relative_path) {
  std::lock_guard<std::mutex> hold(icon_lock_);
  return icons_ ? icons_->GetPathState(relative_path) : kUntouched;
}

}  // namespace engine
