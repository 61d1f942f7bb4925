// server_res_store: a task's download sources, keyed by URL text. It decides
// at admission whether a source may be used and hands the sources to the
// task's dispatcher bridge.
//
// Settings, read when the store is made (the default when a read fails):
//   "resource"/"origin_is_valid" (1)  0: the origin is admitted discarded
//   "resource"/"server_is_valid" (1)  0: every other source is admitted
//                                     discarded
//   "p2sp_task"/"enable_p2s" (1)      0: both of the above are 0
// A discarded source (dispatch state 4) stays in the store and never gets a
// pipe, so a task whose sources are all discarded fails once no pipe is
// left.
//
// A source whose URL text is held already is refused while the held one is
// usable; a held source that is idle (3) or discarded (4) is replaced.
//
// The store holds one reference on each of its sources.
//
// Thread-safety: every operation takes the store's lock, because the task
// object reads (count, delivered_totals, all_discarded, find) from callers'
// threads; everything else runs on the frame thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/com_utility/mutex.h"
#include "interfaces/blockdispatch.h"

namespace p2sp {

class asyn_message_handler;
class resource_info_set;
class server_pipe_manager;
class server_resource;

class server_res_store {
 public:
  // `owner` is the task controller (the owner of the main task's pipes).
  // The origin, when given, takes the source value as its connection limit
  // and is admitted at once unless a bridge is given.
  server_res_store(resource_info_set* sources_info,
                   server_pipe_manager* pipe_manager,
                   IDispatcherBridge* bridge,
                   server_resource* origin,
                   int32_t source_value,
                   asyn_message_handler* owner);
  virtual ~server_res_store();

  // Admission (see the notes atop); false when refused (nothing changed).
  bool add(server_resource* source);
  void set_bridge(IDispatcherBridge* bridge);
  // Sources admitted afterwards that are not the main task's report to it.
  void set_sub_task(asyn_message_handler* sub_task);

  int count();
  bool all_discarded();
  // Adds to (does not clear) the outputs: sources that delivered bytes and
  // the bytes they delivered.
  void delivered_totals(uint8_t* count, uint64_t* bytes);
  void discard(server_resource* source);
  void discard_all();
  void discard_all_but_origin();
  // The source that delivered the most bytes (the first in map order on a
  // tie); null when none delivered any.
  server_resource* best_source(bool skip_discarded);
  void remove_tagged();
  server_resource* find(const std::string& url_text);
  void list_all(std::vector<server_resource*>* list);
  void list_not_in_state(int32_t state, std::vector<server_resource*>* list);
  // Sources named in `urls` move to `out`; their texts leave `urls`.
  void take_listed(std::vector<std::string>* urls,
                   std::vector<server_resource*>* out);
  server_resource* origin() const { return origin_; }

 private:
  int32_t origin_valid_;
  int32_t server_valid_;
  server_resource* origin_;
  resource_info_set* sources_info_;
  IDispatcherBridge* dispatcher_;
  asyn_message_handler* owner_;
  asyn_message_handler* sub_task_ = nullptr;
  server_pipe_manager* pipe_manager_;
  bool bridge_given_;
  mutex lock_;
  std::map<std::string, server_resource*> sources_;  // guarded by lock_
};

}  // namespace p2sp
