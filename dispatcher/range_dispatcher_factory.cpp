// The one place the bridge gets its range dispatchers from.
#include "dispatcher/dispatcher_bridge_imp.h"

namespace dispatcher {

namespace {

range_dispatcher_maker g_newer = nullptr;
range_dispatcher_maker g_older = nullptr;

// Not joined yet: the two range dispatchers (normal_dispatcher_imp and
// normal_dispatcher_imp2) come with their own work; until then a task has no
// range dispatcher, and its passes run the connection dispatch alone.
dispatch_dispatcher* built_in_newer(const range_dispatcher_inputs&) {
  return nullptr;
}

dispatch_dispatcher* built_in_older(const range_dispatcher_inputs&) {
  return nullptr;
}

}  // namespace

void set_range_dispatcher_makers(range_dispatcher_maker newer,
                                 range_dispatcher_maker older) {
  g_newer = newer;
  g_older = older;
}

dispatch_dispatcher* make_newer_range_dispatcher(
    const range_dispatcher_inputs& inputs) {
  return (g_newer ? g_newer : built_in_newer)(inputs);
}

dispatch_dispatcher* make_older_range_dispatcher(
    const range_dispatcher_inputs& inputs) {
  return (g_older ? g_older : built_in_older)(inputs);
}

}  // namespace dispatcher
