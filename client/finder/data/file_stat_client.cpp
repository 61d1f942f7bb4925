/*
 * Guards an owned pipe client: a query passes a thread check and a length check before it reaches
 * the pipe.
 */
#include "client/finder/data/file_stat_client.h"

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "shell/common/shell_pipe_client.h"

FileStatClient::FileStatClient()
    : pipe_(std::make_unique<shell::ShellPipeClient>()) {}

// Defined here because unique_ptr needs the complete ShellPipeClient to delete it, and the header
// only forward-declares that class.
FileStatClient::~FileStatClient() = default;

bool FileStatClient::GetPathState(const std::u16string& path, uint8_t* state) {
  // A query may wait up to 600 ms: never on the UI thread.
  if (ZembraThread::CurrentlyOn(ZembraThread::UI)) {
    client_check::Report(__FILE__, __LINE__, "FALSE", "");
    return false;
  }
  if (path.size() > kMaxPathUnits)
    return false;
  return pipe_->QueryPathState(path, state);
}

int FileStatClient::connect_attempts() const {
  return pipe_->connect_attempts();
}
