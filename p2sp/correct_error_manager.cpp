/*
 * Steers the repair of blocks whose check failed. process_check_results keeps one entry per bad
 * block, with its attempts, its suspected sources and a state: 0 lets unsuspected sources fetch
 * it, 1 only servers, 2 only the origin. Pipes ask CanFetchCorrection before they fetch such a
 * block, and a later passing check removes the entry. Sources that deliver too many bad blocks are
 * dropped; when the blame cannot be settled that way, the download is pinned to a single server or
 * given up. The entries, the pin and the mark of a dropped origin are shared by all these steps.
 */
#include "p2sp/correct_error_manager.h"

#include <algorithm>

#include "common/com_utility/setter.h"
#include "common/dll_factory/setting.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/data_file_manager.h"
#include "p2sp/dispatcher_bridge.h"
#include "p2sp/p2sp_task_info.h"
#include "p2sp/server_res_store.h"
#include "p2sp/server_resource.h"

namespace p2sp {

namespace {

constexpr uint64_t kBlockSize = 4194304;

// The fallback also applies when there is no settings object.
uint32_t read_number(const char* section, const char* key, uint32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetNumber(section, key, fallback) : fallback;
}

// Gathers the ranges a callee reports into one range queue. It is made on the stack and its
// reference counts are fixed numbers, so a callee must not keep the pointer after its call
// returns.
class ranges_collector : public IRangesSetter {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (riid != IRangesSetter::iid && riid != IID_IUnknown)
      return E_NOINTERFACE;
    *object = static_cast<IRangesSetter*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Set(uint32_t count, const byte_range* ranges) override {
    // The null test inside the loop condition makes a null array with a nonzero count add nothing.
    for (uint32_t i = 0; ranges && i < count; ++i)
      set.add_range(ranges[i]);
    return S_OK;
  }
  range_queue set;
};

// Throughout this code a type above 99 is handled as a peer and anything up to 99 as a server. A
// resource that reports no type stays at 0 and so counts as a server.
uint32_t type_of(IResource* r) {
  uint32_t type = 0;
  r->GetType(&type);
  return type;
}

// The comparison with S_OK is deliberate in effect: S_FALSE is a success code too, and SUCCEEDED
// would take it for a yes.
bool is_invalid(IResource* r) {
  return r->IsInvalid() == S_OK;
}

std::string url_of(IResource* r) {
  std::string text;
  CStringSetter setter(text);
  r->GetUrl(&setter);
  return text;
}

bool before(const byte_range& a, const byte_range& b) {
  return a.position != b.position ? a.position < b.position
                                  : a.length < b.length;
}

}  // namespace

// Both attempt limits are raised to at least 1, while the error-block limits are used as
// configured: with 0 there, a source is dropped at its first counted block.
correct_error_manager::correct_error_manager(p2sp_task_info* task,
                                             data_file_manager* files,
                                             server_res_store* store)
    : CUnknownMultiThread("correct_error_manager"),
      task_info(task),
      file_mgr(files),
      res_store(store),
      max_server_correct_count_(std::max<uint32_t>(
          1, read_number("corrector", "max_server_correct_count", 5))),
      max_p2p_correct_count_(std::max<uint32_t>(
          1, read_number("corrector", "max_p2p_correct_count", 5))),
      max_server_error_blocks_(
          read_number("resource", "max_server_error_blocks", 5)),
      max_p2p_error_blocks_(read_number("resource", "max_p2p_error_blocks", 5)) {
}

HRESULT correct_error_manager::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid != IErrorCorrect::iid)
    return E_NOINTERFACE;
  *object = static_cast<IErrorCorrect*>(this);
  AddRef();
  return S_OK;
}

// Passes the blocks under correction in one call. With none, the setter still gets its call, with
// count 0 and a null pointer.
HRESULT correct_error_manager::GetCorrectingRanges(IRangesSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::vector<byte_range> list;
  for (const correction_entry& e : entries_)
    list.push_back(e.range);
  return setter->Set(static_cast<uint32_t>(list.size()),
                     list.empty() ? nullptr : list.data());
}

// Answers S_OK and 1 when the pipe may fetch this block, else S_FALSE and 0. Position and length
// must match an entry exactly; a part of a block is refused.
HRESULT correct_error_manager::CanFetchCorrection(uint64_t position,
                                                  uint64_t length,
                                                  IDataPipe* pipe,
                                                  int32_t* allowed) {
  if (!allowed)
    return E_POINTER;
  *allowed = 0;
  const byte_range block(position, length);
  correction_entry* entry = find(block);
  if (!entry || !pipe)
    return S_FALSE;
  IResource* resource = nullptr;
  pipe->GetResource(reinterpret_cast<void**>(&resource));
  if (!resource)
    return S_FALSE;
  // attach takes over the reference that GetResource gave, so it is released on each return below.
  platform::com_ptr<IResource> held;
  held.attach(resource);
  const bool from_origin = is_origin(resource);
  // A block left to the origin alone is fetched from it again even when it
  // wrote the bad copy: it is the only source that can repair the block.
  const bool suspect = std::find(entry->suspects.begin(),
                                 entry->suspects.end(),
                                 resource) != entry->suspects.end();
  if ((suspect && !(entry->state == 2 && from_origin)) || is_invalid(resource))
    return S_FALSE;
  // The pipe must already be requesting the whole block. For [4194304, 8388608) with only
  // [4194304, 6291456) requested, the second half remains in `wanted` and the answer is no.
  ranges_collector requesting;
  pipe->GetRequestingRanges(&requesting);
  range_queue wanted;
  wanted.add_range(block);
  wanted.subtract(requesting.set);
  if (!wanted.empty())
    return S_FALSE;
  if (entry->state == 2 && !from_origin)
    return S_FALSE;
  if (entry->state == 1 && type_of(resource) > 99)
    return S_FALSE;
  *allowed = 1;
  return S_OK;
}

// Reports one item per source: its name by length and data, then the ranges it delivered.
HRESULT correct_error_manager::GetBlockWriters(uint64_t position,
                                               uint64_t length,
                                               ICorrectProcessInfoSetter* setter) {
  if (!setter)
    return E_POINTER;
  // Who delivered what of a block under correction: its block receivers.
  std::vector<data_file_handler::block_writer> writers;
  file_mgr->collect_receivers_of(byte_range(position, length), &writers);
  for (const data_file_handler::block_writer& w : writers) {
    const std::vector<byte_range>& ranges = w.ranges.ranges();
    setter->AddItem(static_cast<uint32_t>(w.source.size()), w.source.data(),
                    static_cast<uint32_t>(ranges.size()),
                    ranges.empty() ? nullptr : ranges.data());
  }
  return S_OK;
}

// The last block is cut to the file's end. With a size of 10485760, block 2 starts at 8388608 and
// gets 2097152 bytes, and a block wholly past the end gets length 0. While the size is unknown the
// full block length stands.
byte_range correct_error_manager::block_range(uint32_t block) const {
  byte_range r(uint64_t(block) * kBlockSize, kBlockSize);
  const uint64_t size = file_mgr->get_file_size();
  if (size != 0 && r.end() > size)
    r.length = size > r.position ? size - r.position : 0;
  return r;
}

// The pointer leads into the entries_ vector, so it is good only until the next insert, erase,
// sort or clear.
correct_error_manager::correction_entry* correct_error_manager::find(
    const byte_range& range) {
  for (correction_entry& e : entries_)
    if (e.range.position == range.position && e.range.length == range.length)
      return &e;
  return nullptr;
}

// Mode 100 sets practically no limit on attempts; other modes use the server limit.
uint32_t correct_error_manager::attempt_limit(int32_t mode) const {
  return mode == 100 ? UINT32_MAX : max_server_correct_count_;
}

bool correct_error_manager::origin_discarded() {
  server_resource* origin = res_store->origin();
  return !origin || origin_dropped_ || origin->get_dispatch_state() == 4;
}

// The cast goes through IResource2 so that both sides of the comparison are the address of the
// same IResource base.
bool correct_error_manager::is_origin(IResource* resource) const {
  server_resource* origin = res_store->origin();
  return origin && resource == static_cast<IResource*>(
                                   static_cast<IResource2*>(origin));
}

// Without a bridge the list is empty, and can_correct_all then fails as soon as there is an entry.
std::vector<IResource*> correct_error_manager::bridge_sources() {
  std::vector<IResource*> list;
  if (bridge_) {
    CResourcesSetter setter(list);
    bridge_->channel()->GetResources(&setter);
  }
  return list;
}

// Returns the number of failed blocks handled, -1 after turning to the origin, -2 after turning to
// the best server, or -4 when the download is given up. A batch in which everything passed returns
// 0. Each negative result leaves the rest of the batch unprocessed.
int correct_error_manager::process_check_results(
    std::vector<block_check_result>& batch,
    int32_t mode) {
  range_queue changed, refetch;
  int handled = 0;
  for (block_check_result& result : batch) {
    const byte_range range = block_range(result.block);
    correction_entry* entry = find(range);
    if (result.passed) {
      if (entry) {
        file_mgr->drop_receivers_of(range);
        // The distance from the vector's start turns the pointer into an index for erase. Nothing
        // may use `entry` after this.
        entries_.erase(entries_.begin() + (entry - entries_.data()));
        changed.add_range(range);
      }
      continue;
    }
    ++failure_count_;
    if (!entry) {
      // What sources deliver for the block again is collected per source
      // and checked before it is written.
      file_mgr->add_pending_block(range);
      correction_entry fresh;
      fresh.range = range;
      entries_.push_back(fresh);
      // push_back may have moved the vector, so the pointer is taken afresh.
      entry = &entries_.back();
      changed.add_range(range);
      // Only the first failure asks for a discard, since that copy is already in the data file;
      // later copies are checked before they are written.
      refetch.add_range(range);
    }
    ++entry->attempts;
    // Who wrote the block: the names that map to current sources.
    std::vector<IResource*> writers;
    std::vector<std::string> names = result.sources;
    const std::vector<IResource*> all = bridge_sources();
    const size_t named = names.size();
    // A matched name is removed, so what remains in `names` are writers that are no longer current
    // sources. With writers A and B and only A still present, B remains and decide_block is
    // skipped, as the picture of who wrote the block is incomplete.
    for (IResource* source : all) {
      const std::string url = url_of(source);
      auto it = std::find(names.begin(), names.end(), url);
      if (it != names.end()) {
        writers.push_back(source);
        names.erase(it);
      }
    }
    // Blame needs a single writer. If two sources shared the block, the failed check cannot tell
    // which of them was wrong.
    if (named == 1 && writers.size() == 1 &&
        std::find(entry->suspects.begin(), entry->suspects.end(),
                  writers[0]) == entry->suspects.end())
      entry->suspects.push_back(writers[0]);
    if (names.empty()) {
      const int decision = decide_block(mode, *entry, writers);
      // Pinning clears entries_, which leaves `entry` dangling, so both branches must return at
      // once.
      if (decision == -2) {
        server_resource* best = res_store->best_source(true);
        if (!best)
          return give_up(refetch);
        pin_server(best);
        return -2;
      }
      if (decision == -1) {
        pin_server(res_store->origin());
        return -1;
      }
    }
    // At the limit the block is left to the origin. This limit follows hash_mode(), whereas
    // decide_block uses the mode passed in.
    if (entry->attempts >= attempt_limit(file_mgr->hash_mode())) {
      if (origin_discarded())
        return give_up(refetch);
      entry->state = 2;
    }
    ++handled;
  }
  if (handled > 0) {
    // New entries were appended, so the order by position is restored here, once the loop no
    // longer holds a pointer into the vector.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const correction_entry& a, const correction_entry& b) {
                       return before(a.range, b.range);
                     });
    if (!bad_sources.empty()) {
      // Dropping comes before can_correct_all because it may mark the origin as dropped, which
      // that test has to see.
      drop_sources(bad_sources);
      bad_sources.clear();
    }
    if (!can_correct_all())
      return give_up(refetch);
  }
  file_mgr->discard_ranges(refetch);
  // The bridge hears of blocks that came under correction and of blocks that left it, but not of
  // repeated failures.
  if (!changed.empty() && bridge_)
    bridge_->set_ranges(changed);
  return handled;
}

int correct_error_manager::give_up(const range_queue& refetch) {
  // A bad block is never kept: the download cannot be repaired.
  file_mgr->discard_ranges(refetch);
  return -4;
}

// Returns 1 to go on fetching the block, -1 to restart from the origin, or -2 to restart from the
// best server. An empty writer list gives no one to judge, hence 1.
int correct_error_manager::decide_block(int32_t mode,
                                        correction_entry& entry,
                                        const std::vector<IResource*>& writers) {
  if (writers.empty())
    return 1;
  // This mode never restarts from one server; it only counts the error, and only against a sole
  // writer.
  if (mode == 100) {
    if (writers.size() == 1)
      count_error_blocks(writers);
    return 1;
  }
  size_t peers = 0;
  for (IResource* w : writers)
    peers += type_of(w) > 99 ? 1 : 0;
  // A sole peer is clearly at fault, so its error is counted. At the attempt limit, peers are shut
  // out of the block by state 1; the caller then raises that to 2 or gives up, unless hash_mode()
  // is 100.
  if (writers.size() == 1 && peers == 1) {
    count_error_blocks(writers);
    if (entry.attempts >= attempt_limit(mode) && entry.state == 0)
      entry.state = 1;
    return 1;
  }
  // With a peer among several writers the servers may be innocent, so no restart follows.
  if (peers > 0)
    return 1;
  // Only servers wrote the bad block, so mixing servers is no longer trusted. The origin is
  // preferred, provided it is still in use and has delivered something.
  server_resource* origin = res_store->origin();
  if (origin_discarded() || !origin || origin->received_bytes == 0)
    return -2;
  return -1;
}

void correct_error_manager::count_error_blocks(
    const std::vector<IResource*>& writers) {
  for (IResource* w : writers) {
    uint32_t count = 0;
    w->CountErrorBlock(&count);
    const uint32_t limit =
        type_of(w) > 99 ? max_p2p_error_blocks_ : max_server_error_blocks_;
    // With a limit of 5, the source is listed when its count reaches 5. It is only listed here,
    // once; process_check_results drops the list after its loop.
    if (count >= limit &&
        std::find(bad_sources.begin(), bad_sources.end(), w) ==
            bad_sources.end())
      bad_sources.push_back(w);
  }
}

// Tells whether each entry still has a source that may repair it. This is more than a query: an
// entry whose usable sources are all suspects can be moved to state 2 on the way.
bool correct_error_manager::can_correct_all() {
  if (entries_.empty())
    return true;
  std::vector<IResource*> left, servers;
  for (IResource* r : bridge_sources()) {
    if (is_invalid(r))
      continue;
    left.push_back(r);
    if (type_of(r) <= 99)
      servers.push_back(r);
  }
  if (left.empty())
    return false;
  for (correction_entry& e : entries_) {
    if (e.state == 2) {
      if (origin_discarded())
        return false;
      continue;
    }
    // Take a server S and a peer P as the sources left, with S suspected. In state 0 the block can
    // still come from P; in state 1 the pool is S alone, and the origin test below decides.
    const std::vector<IResource*>& pool = e.state == 1 ? servers : left;
    bool any = false;
    for (IResource* r : pool)
      any = any || std::find(e.suspects.begin(), e.suspects.end(), r) ==
                       e.suspects.end();
    if (any)
      continue;
    // Every other source is blamed for the block: the origin, while it is
    // still used, fetches the block again (its error-block limit bounds the
    // attempts), instead of the whole download being given up.
    bool origin_left = false;
    for (IResource* r : left)
      origin_left = origin_left || is_origin(r);
    if (!origin_left || origin_discarded())
      return false;
    e.state = 2;
  }
  return true;
}

// Binds the download to one source and drops all others. A second pin changes no source and only
// clears the entries.
void correct_error_manager::pin_source(IResource* source, bool restart) {
  if (pinned_) {
    entries_.clear();
    return;
  }
  if (restart) {
    // The URL serves as the name by which the source's data is kept; with a null source the name
    // is empty.
    std::string name;
    if (source) {
      CStringSetter setter(name);
      source->GetUrl(&setter);
    }
    file_mgr->keep_only_source(name);
    file_mgr->commit_receivers();
    file_mgr->drop_receivers(false);
    entries_.clear();
  }
  file_mgr->check_complete();
  std::vector<IResource*> others;
  for (IResource* r : bridge_sources())
    if (r != source)
      others.push_back(r);
  // If another server was chosen, the origin is among the dropped ones, and origin_discarded
  // answers true from here on.
  drop_sources(others);
  pinned_ = true;
}

void correct_error_manager::pin_server(server_resource* server) {
  if (!server)
    return;
  // Read before pin_source sets the flag, so that the record goes on describing the server pinned
  // first.
  const bool was_pinned = pinned_;
  pin_source(static_cast<IResource2*>(server), true);
  if (was_pinned)
    return;
  cfgdata_info& record = file_mgr->record();
  const std::string referrer = server->referrer().to_string();
  // The status says which pair of texts applies. The pair of the other status keeps its old
  // contents.
  if (server->is_origin()) {
    record.origin_status = 3;
    record.origin_url = server->url_text();
    record.referrer_url = referrer;
  } else {
    record.origin_status = 2;
    record.origin_url2 = server->url_text();
    record.referrer_url2 = referrer;
  }
}

// Acts on the first block that the origin failed to repair often enough. It must return after
// pinning, because that clears the vector being walked; with no other server available nothing
// changes.
void correct_error_manager::try_next_server() {
  for (const correction_entry& e : entries_) {
    if (e.state == 2 && e.attempts >= max_p2p_correct_count_) {
      if (server_resource* best = res_store->best_source(true))
        pin_server(best);
      return;
    }
  }
}

// Opens blocks reserved for the origin to other sources again. Attempts and suspects are kept, so
// a block already at its limit can return to state 2 at its next failure.
void correct_error_manager::end_origin_wait() {
  for (correction_entry& e : entries_)
    if (e.state == 2)
      e.state = 0;
  origin_state_ = -1;
}

// Clears the entries, the failure count and the mark of a dropped origin. The pin is not undone
// here.
void correct_error_manager::reset() {
  entries_.clear();
  failure_count_ = 0;
  origin_dropped_ = false;
}

void correct_error_manager::drop_sources(
    const std::vector<IResource*>& sources) {
  // The dispatcher marks a dropped source later; until then the origin
  // must not count as one that can still repair a block.
  for (IResource* r : sources)
    origin_dropped_ = origin_dropped_ || is_origin(r);
  // Without a task only the origin's mark is updated.
  if (task_info)
    task_info->discard_sources(sources);
}

}  // namespace p2sp
