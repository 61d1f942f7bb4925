/*
 * Wraps the per-task channel that the host's dispatcher service hands out and turns its HRESULT
 * answers into plain values. The factory goes from host to service to channel, and makes a bridge
 * only once a channel exists.
 */
#include "p2sp/dispatcher_bridge.h"

#include "p2sp/plugin_services.h"

namespace p2sp {

dispatcher_bridge::dispatcher_bridge(IDispatcherBridge* channel)
    : channel_(channel) {}

dispatcher_bridge::~dispatcher_bridge() = default;

// Only an exact S_OK counts as taken: another success code such as S_FALSE gives 1 here, while
// add_pipe would report it as true.
int dispatcher_bridge::admit_pipe(IDataPipe* pipe) {
  return channel_ && channel_->AddConnectedPipe(pipe) == S_OK ? 0 : 1;
}

bool dispatcher_bridge::add_pipe(IDataPipe* pipe) {
  return channel_ && SUCCEEDED(channel_->AddPipe(pipe));
}

void dispatcher_bridge::set_ranges(const range_queue& ranges) {
  if (!channel_)
    return;
  const range_array a = range_queue_to_array(ranges);
  channel_->DispatchRanges(a.count, a.ranges);
}

dispatcher_bridge* dispatcher_bridge_factory::create(
    IErrorCorrect* error_correct,
    IPriorityRangesGetter* priority,
    IUndownloadRangesGetter* undownloaded,
    ITaskInfoForDispatcher* task) {
  IDownloadLib* host = plugin_services::host();
  if (!host || !task)
    return nullptr;
  platform::com_ptr<IDownloadDispatcher> dispatcher;
  host->QueryService(SID_DownloadDispatcher, dispatcher.put_void());
  if (!dispatcher)
    return nullptr;
  platform::com_ptr<IDispatcherBridge> channel;
  dispatcher->CreateBridge(error_correct, priority, undownloaded, task,
                           channel.put());
  if (!channel)
    return nullptr;
  return new dispatcher_bridge(channel.get());
}

// The result points into `list` itself, so it holds only until the vector grows or goes away.
resource_array resources_to_array(std::vector<IResource*>& list) {
  if (list.empty())
    return {0, nullptr};
  return {static_cast<uint32_t>(list.size()), list.data()};
}

}  // namespace p2sp
