/*
 * Keeps two maps, source to resource wrapper and pipe to pipe wrapper, in step while sources and
 * pipes come and go. A pipe is matched to its source by asking the pipe, and the work on it is
 * done by that source's wrapper. Closing pipes can call back into this object, so when sources are
 * dropped their entries are taken out, or the keys copied, first. The owner supplies the
 * statistics switch and record, which are used when a source is removed.
 */
#include "dispatcher/wrapper_manager.h"

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/resource_wrapper.h"
#include "platform/com/com.h"

namespace dispatcher {

wrapper_manager::wrapper_manager(wrapper_owner* owner) : owner_(owner) {}

wrapper_manager::~wrapper_manager() {
  while (!resources_.empty()) {
    // Starts again from the first entry each time, since closing pipes may change the map and
    // leave a held iterator dangling.
    auto it = resources_.begin();
    resource_wrapper* wrapper = it->second;
    resources_.erase(it);
    wrapper->close_all_pipes();
    delete wrapper;
  }
  pipes_.clear();
}

void wrapper_manager::add_resource(IResource* resource) {
  if (!resource || resources_.count(resource))
    return;
  resources_[resource] = new resource_wrapper(resource, owner_, this);
}

void wrapper_manager::add_resources(uint32_t count, IResource** resources) {
  if (!resources)
    return;
  for (uint32_t i = 0; i < count; ++i)
    add_resource(resources[i]);
}

void wrapper_manager::abandon_resource(IResource* resource) {
  // Nothing is erased here: the entry goes in the course of abandon(), so the wrapper must be
  // taken as deleted once the call returns.
  if (resource_wrapper* wrapper = find_resource(resource))
    wrapper->abandon();
}

void wrapper_manager::write_statistics(resource_wrapper* wrapper) {
  dispatch_stat_record* record = owner_->get_stat_collector();
  if (!record)
    return;
  if (wrapper->was_used()) {
    used_resource_entry entry;
    wrapper->fill_statistics(&entry);
    record->append_used(entry);
  } else {
    record->add_unused(wrapper->id(), wrapper->experience_speed(),
                       wrapper->usable_score());
  }
}

void wrapper_manager::remove_resource(IResource* resource) {
  auto it = resources_.find(resource);
  if (it == resources_.end())
    return;
  resource_wrapper* wrapper = it->second;
  // Must come before the pipes are closed, because the entry of a used source lists the pipes it
  // still has.
  if (owner_->statistics_on())
    write_statistics(wrapper);
  // Out of the map first: the source may call back into the task while it
  // takes its pipes back.
  resources_.erase(it);
  if (wrapper->has_pipes())
    wrapper->close_all_pipes();
  delete wrapper;
}

void wrapper_manager::abandon_other_resources(IResource* keep) {
  // Each abandonment erases its own entry: walk a copy of the keys.
  std::vector<IResource*> others;
  for (const auto& entry : resources_) {
    if (entry.first != keep)
      others.push_back(entry.first);
  }
  for (IResource* resource : others)
    abandon_resource(resource);
}

void wrapper_manager::keep_only_resource(IResource* keep) {
  auto kept = resources_.find(keep);
  if (kept == resources_.end())
    return;
  resource_wrapper* keep_wrapper = kept->second;
  // The kept entry is set aside and the rest swapped into a local map, so resources_ already has
  // its final content if closing a pipe calls back.
  resources_.erase(kept);
  std::map<IResource*, resource_wrapper*> others;
  others.swap(resources_);
  resources_[keep] = keep_wrapper;
  for (auto& [resource, wrapper] : others) {
    wrapper->close_all_pipes();
    delete wrapper;
  }
}

// The reference is released on return, so the result serves as a key to look up and must not be
// used to call the source.
IResource* wrapper_manager::source_of(IDataPipe* pipe) const {
  platform::com_ptr<IResource> resource;
  if (!pipe || FAILED(pipe->GetResource(resource.put_void())))
    return nullptr;
  // Only the pointer is needed: the map holds the source's own reference.
  return resource.get();
}

bool wrapper_manager::add_pipe(IDataPipe* pipe, bool connected) {
  IResource* resource = source_of(pipe);
  // A null pipe needs no check of its own: its source comes back null, and add_resource never lets
  // a null key in.
  resource_wrapper* wrapper = find_resource(resource);
  if (!wrapper || pipes_.count(pipe))
    return false;
  data_pipe_wrapper* pipe_wrapper = wrapper->adopt_pipe(pipe);
  if (!pipe_wrapper)
    return false;
  if (connected) {
    pipe_wrapper->set_state(data_pipe_wrapper::CONNECTED);
    pipe_wrapper->_is_opened = true;
  }
  pipes_[pipe] = pipe_wrapper;
  return true;
}

void wrapper_manager::remove_pipe(IDataPipe* pipe) {
  // The index entry is not erased here; the resource wrapper does that through unindex_pipe as it
  // closes the pipe.
  resource_wrapper* wrapper = find_resource(source_of(pipe));
  data_pipe_wrapper* pipe_wrapper = find_pipe(pipe);
  if (wrapper && pipe_wrapper)
    wrapper->close_pipe(pipe_wrapper);
}

void wrapper_manager::detach_pipe_of(IDataPipe* pipe) {
  resource_wrapper* wrapper = find_resource(source_of(pipe));
  data_pipe_wrapper* pipe_wrapper = find_pipe(pipe);
  if (wrapper && pipe_wrapper)
    wrapper->detach_pipe(pipe_wrapper);
}

void wrapper_manager::list_resources(std::vector<IResource*>* list) const {
  for (const auto& entry : resources_)
    list->push_back(entry.first);
}

// Appends without clearing the list; the order is that of the pipe pointers, not of adding.
void wrapper_manager::list_pipes(std::vector<IDataPipe*>* list) const {
  for (const auto& entry : pipes_)
    list->push_back(entry.first);
}

uint32_t wrapper_manager::pipes_of_resource(IResource* resource) const {
  resource_wrapper* wrapper = find_resource(resource);
  return wrapper ? wrapper->pipe_count() : 0;
}

resource_wrapper* wrapper_manager::find_resource(IResource* resource) const {
  auto it = resources_.find(resource);
  return it == resources_.end() ? nullptr : it->second;
}

data_pipe_wrapper* wrapper_manager::find_pipe(IDataPipe* pipe) const {
  auto it = pipes_.find(pipe);
  return it == pipes_.end() ? nullptr : it->second;
}

void wrapper_manager::collect_pipes(std::vector<data_pipe_wrapper*>* list) {
  for (const auto& entry : pipes_)
    list->push_back(entry.second);
}

void wrapper_manager::collect_resources(std::vector<resource_wrapper*>* list) {
  for (const auto& entry : resources_)
    list->push_back(entry.second);
}

// Replaces an existing entry without a check, unlike add_pipe, and does not take ownership of the
// wrapper.
void wrapper_manager::index_pipe(IDataPipe* pipe, data_pipe_wrapper* wrapper) {
  pipes_[pipe] = wrapper;
}

void wrapper_manager::unindex_pipe(IDataPipe* pipe) {
  pipes_.erase(pipe);
}

}  // namespace dispatcher
