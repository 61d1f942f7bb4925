/*
 * Keeps the running jobs in one process-wide list, in order of registration, each with the
 * callback that stops it. It takes no lock, so callers must stay on one thread.
 */
#include "client/finder/data/file_jobs.h"

#include <algorithm>

namespace {

struct JobEntry {
  FileJob job;
  std::function<void()> stop;
};

std::vector<JobEntry>& Jobs() {
  static std::vector<JobEntry> v;
  return v;
}

int g_next_id = 0;

}  // namespace

int RegisterFileJob(FileJob::Kind kind, std::function<void()> stop) {
  JobEntry e;
  e.job.id = ++g_next_id;
  e.job.kind = kind;
  e.stop = std::move(stop);
  Jobs().push_back(std::move(e));
  return g_next_id;
}

void UnregisterFileJob(int id) {
  auto& jobs = Jobs();
  jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                            [id](const JobEntry& e) { return e.job.id == id; }),
             jobs.end());
}

std::vector<FileJob> RunningFileJobs() {
  std::vector<FileJob> out;
  for (const JobEntry& e : Jobs())
    out.push_back(e.job);
  return out;
}

void StopFileJob(int id) {
  // Copied out and called after the entry is gone, so that stop may itself register or unregister
  // jobs without disturbing the loop. An unknown id does nothing.
  std::function<void()> stop;
  for (const JobEntry& e : Jobs()) {
    if (e.job.id == id)
      stop = e.stop;
  }
  UnregisterFileJob(id);
  if (stop)
    stop();
}
