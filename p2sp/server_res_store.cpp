/*
 * Keeps the sources in a map and wires each one up on admission: pipe manager, message receiver,
 * entry in the source table, then the starting state. Discards and tagged removals go through the
 * dispatcher when there is one. Whether a bridge was given at construction is remembered apart
 * from the current dispatcher: it decides if the constructor admits the origin and if the
 * destructor takes sources off the dispatcher. Source pointers handed out carry no added
 * reference, so they are good only while something else holds the source.
 */
#include "p2sp/server_res_store.h"

#include "common/base/vexal_assert.h"
#include "common/dll_factory/setting.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/server_resource.h"

namespace p2sp {

namespace {

uint32_t server_res_store_read_number(const char* section,
                                      const char* key,
                                      uint32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetNumber(section, key, fallback) : fallback;
}

// Goes through the IResource2 base, the same one QueryInterface answers IResource with, so the
// dispatcher sees one pointer per source.
IResource* server_res_store_as_resource(server_resource* source) {
  return static_cast<IResource2*>(source);
}

}  // namespace

server_res_store::server_res_store(resource_info_set* sources_info,
                                   server_pipe_manager* pipe_manager,
                                   IDispatcherBridge* bridge,
                                   server_resource* origin,
                                   int32_t source_value,
                                   asyn_message_handler* owner)
    : origin_valid_(static_cast<int32_t>(
          server_res_store_read_number("resource", "origin_is_valid", 1))),
      server_valid_(static_cast<int32_t>(
          server_res_store_read_number("resource", "server_is_valid", 1))),
      origin_(origin),
      sources_info_(sources_info),
      dispatcher_(bridge),
      owner_(owner),
      pipe_manager_(pipe_manager),
      bridge_given_(bridge != nullptr) {
  // Overrides both settings read above, and must come before add(), which turns them into the
  // origin's starting state.
  if (server_res_store_read_number("p2sp_task", "enable_p2s", 1) == 0) {
    origin_valid_ = 0;
    server_valid_ = 0;
  }
  if (origin_) {
    origin_->set_max_pipes(static_cast<uint32_t>(source_value));
    // With a bridge given, the origin is remembered but gets no map entry or reference here.
    if (!bridge_given_)
      add(origin_);
  }
}

server_res_store::~server_res_store() {
  mutex_scoped_lock guard(lock_);
  for (auto& [key, source] : sources_) {
    // Pipes must be closed before the store goes; an open one is reported and the teardown
    // continues.
    if (source->get_cur_connections() != 0)
      vexal_assert_fail("0 == (me->second)->get_cur_connections()",
                        "vexal_assert", "server_res_store", __LINE__);
    if (bridge_given_ && dispatcher_)
      dispatcher_->RemoveResource(server_res_store_as_resource(source));
    source->Release();
  }
  sources_.clear();
}

bool server_res_store::add(server_resource* source) {
  if (!source)
    return false;
  mutex_scoped_lock guard(lock_);
  const std::string key = source->url_text();
  auto held = sources_.find(key);
  if (held != sources_.end()) {
    // States 3 and 4 free the key for a newcomer; in the others, such as 2, the held source stays
    // and the new one is turned away.
    const int32_t state = held->second->get_dispatch_state();
    if (state != 3 && state != 4)
      return false;
    held->second->Release();
    sources_.erase(held);
  }
  source->pipe_manager = pipe_manager_;
  // The receiver is fixed at admission: the origin of a store made without a bridge gets the
  // owner, others get the sub-task known at this moment, which may still be null.
  source->sub_task = !bridge_given_ && source->is_origin() ? owner_ : sub_task_;
  // The index is stored before the state is set below, because set_state reports to the table
  // entry under info_index.
  if (sources_info_) {
    source->info_index = sources_info_->add_source(source->host_name_text());
    source->info_set = sources_info_;
  }
  // The store's own reference; the caller keeps the one it came with and must release it itself.
  source->AddRef();
  sources_[key] = source;
  const int32_t valid = source->is_origin() ? origin_valid_ : server_valid_;
  source->set_state(valid ? 0 : 4);
  return true;
}

// Hands over the origin alone; other sources already in the map are not announced. Null detaches
// the dispatcher, after which discard() does nothing.
void server_res_store::set_bridge(IDispatcherBridge* bridge) {
  dispatcher_ = bridge;
  if (bridge && origin_)
    bridge->AddResource(server_res_store_as_resource(origin_));
}

void server_res_store::set_sub_task(asyn_message_handler* sub_task) {
  mutex_scoped_lock guard(lock_);
  sub_task_ = sub_task;
}

int server_res_store::count() {
  mutex_scoped_lock guard(lock_);
  return static_cast<int>(sources_.size());
}

// An empty store answers true.
bool server_res_store::all_discarded() {
  mutex_scoped_lock guard(lock_);
  for (const auto& [key, source] : sources_) {
    if (source->get_dispatch_state() != 4)
      return false;
  }
  return true;
}

void server_res_store::delivered_totals(uint8_t* count, uint64_t* bytes) {
  mutex_scoped_lock guard(lock_);
  for (const auto& [key, source] : sources_) {
    uint64_t received = 0;
    source->byte_totals(&received, nullptr);
    if (received == 0)
      continue;
    ++*count;
    *bytes += received;
  }
}

void server_res_store::discard(server_resource* source) {
  if (dispatcher_ && source)
    dispatcher_->DiscardResource(server_res_store_as_resource(source));
}

// Works on a copied list, so the lock is free again while the dispatcher is called and a change to
// the map cannot upset the loop.
void server_res_store::discard_all() {
  std::vector<server_resource*> all;
  list_all(&all);
  for (server_resource* source : all)
    discard(source);
}

void server_res_store::discard_all_but_origin() {
  std::vector<server_resource*> all;
  list_all(&all);
  for (server_resource* source : all) {
    if (source != origin_)
      discard(source);
  }
}

server_resource* server_res_store::best_source(bool skip_discarded) {
  mutex_scoped_lock guard(lock_);
  server_resource* best = nullptr;
  uint64_t most = 0;
  for (const auto& [key, source] : sources_) {
    if (skip_discarded && source->get_dispatch_state() == 4)
      continue;
    uint64_t received = 0;
    source->byte_totals(&received, nullptr);
    // Strictly greater, starting from 0: a source without bytes cannot win, and with 70 and 70 the
    // earlier key stays.
    if (received > most) {
      most = received;
      best = source;
    }
  }
  return best;
}

// Takes out the sources with tag 1. With a dispatcher, each is discarded there first, and one that
// ends in state 4 stays in the map; without one, it leaves at once.
void server_res_store::remove_tagged() {
  mutex_scoped_lock guard(lock_);
  for (auto it = sources_.begin(); it != sources_.end();) {
    server_resource* source = it->second;
    if (source->tag() != 1) {
      ++it;
      continue;
    }
    if (dispatcher_) {
      dispatcher_->DiscardResource(server_res_store_as_resource(source));
      if (source->get_dispatch_state() == 4) {
        ++it;
        continue;
      }
    }
    // Cleared before the reference is dropped, so origin() does not go on answering a source the
    // store no longer holds.
    if (source == origin_)
      origin_ = nullptr;
    source->Release();
    it = sources_.erase(it);
  }
}

server_resource* server_res_store::find(const std::string& url_text) {
  mutex_scoped_lock guard(lock_);
  auto it = sources_.find(url_text);
  return it == sources_.end() ? nullptr : it->second;
}

void server_res_store::list_all(std::vector<server_resource*>* list) {
  mutex_scoped_lock guard(lock_);
  list->clear();
  for (const auto& [key, source] : sources_)
    list->push_back(source);
}

void server_res_store::list_not_in_state(int32_t state,
                                         std::vector<server_resource*>* list) {
  mutex_scoped_lock guard(lock_);
  list->clear();
  for (const auto& [key, source] : sources_) {
    if (source->get_dispatch_state() != state)
      list->push_back(source);
  }
}

// Results follow the order of `urls`, and texts without a match stay there. The sources themselves
// remain in the store, and `out` is appended to, not cleared.
void server_res_store::take_listed(std::vector<std::string>* urls,
                                   std::vector<server_resource*>* out) {
  mutex_scoped_lock guard(lock_);
  for (auto it = urls->begin(); it != urls->end();) {
    auto found = sources_.find(*it);
    if (found == sources_.end()) {
      ++it;
      continue;
    }
    out->push_back(found->second);
    it = urls->erase(it);
  }
}

}  // namespace p2sp
