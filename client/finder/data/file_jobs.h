// The running copy, move and delete jobs of the client's file operations,
// standing in for the shell's progress windows: the quit check asks the
// user before it stops them (Finder::CloseAllForExit).
//
//   const int id = RegisterFileJob(FileJob::kCopy, [job] { job->Cancel(); });
//   ...                                   // the job runs
//   UnregisterFileJob(id);                // done, or stopped
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>
#include <vector>

struct FileJob {
  enum Kind { kCopy = 1, kDelete = 2 };
  int id = 0;
  Kind kind = kCopy;
};

// A running job of `kind` and how to stop it; its id (never 0).
int RegisterFileJob(FileJob::Kind kind, std::function<void()> stop);
void UnregisterFileJob(int id);
// The running jobs, oldest first.
std::vector<FileJob> RunningFileJobs();
// Runs the job's stop and forgets it.
void StopFileJob(int id);
