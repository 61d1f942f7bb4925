// The one place the bridge gets its range dispatchers from.
#include "dispatcher/dispatcher_bridge_imp.h"
#include "dispatcher/normal_dispatcher_imp.h"
#include "dispatcher/normal_dispatcher_imp2.h"

namespace dispatcher {

namespace {

// While a maker is null, the built-in one of its kind is used.
range_dispatcher_maker g_newer = nullptr;
range_dispatcher_maker g_older = nullptr;

dispatch_dispatcher* built_in_newer(const range_dispatcher_inputs& in) {
  // The enabled flag is read through its pointer once, here, so the pointer must be valid and the
  // dispatcher receives the value of this moment.
  return new normal_dispatcher_imp(
      in.error_correct, in.priority_ranges, in.undownloaded_ranges,
      in.file_size, in.wrappers, in.set_info, in.speed_meter, in.task_kind,
      *in.new_dispatcher_enabled != 0);
}

dispatch_dispatcher* built_in_older(const range_dispatcher_inputs& in) {
  // This one is handed getters for the priority and undownloaded ranges, where the newer one takes
  // the inputs' range members and the file size.
  return new normal_dispatcher_imp2(in.error_correct, in.priority_getter,
                                    in.undownloaded_getter, in.wrappers,
                                    in.set_info, in.speed_meter, in.task_kind,
                                    *in.new_dispatcher_enabled != 0);
}

}  // namespace

// Replaces both makers at once; passing null brings that built-in back. Dispatchers already made
// are unaffected.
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
