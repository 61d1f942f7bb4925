// The engine's view of the peer/server download service: the operations
// the download task uses of the service (IP2sp), of one transfer task
// (IP2spTask) and the events it receives (IP2spEvents). The service itself
// is another module; the engine's own small-file task (CTinyTask) answers
// the same task interface.
//
// Reference counting follows COM: AddRef/Release, a created task comes with
// one reference for the caller. Results are 0 for success unless noted.
//
// Thread-safety: the frame thread only, for the engine's use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class IP2spTask;

// Finished states of a transfer: 11 success, 10 and 12 failure or stop.
inline constexpr int32_t kP2spStopped = 10;
inline constexpr int32_t kP2spSucceeded = 11;
inline constexpr int32_t kP2spFailed = 12;

// Size of the task information record and where the received byte count
// lies in it (64-bit little-endian).
inline constexpr uint32_t kP2spTaskInfoSize = 2116;
inline constexpr uint32_t kP2spTaskInfoReceived = 44;
// Size of a source record and where that source's received bytes lie.
inline constexpr uint32_t kP2spResourceInfoSize = 1044;
inline constexpr uint32_t kP2spResourceReceived = 1032;
inline constexpr uint32_t kP2spProxyRecordSize = 788;

class IP2spEvents {
 public:
  virtual int32_t on_task_event(IP2spTask* task, int32_t value) = 0;
  virtual int32_t on_task_state(IP2spTask* task, int32_t state) = 0;

 protected:
  ~IP2spEvents() = default;
};

class IP2spTask {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  // Nonzero while running.
  virtual int32_t IsRunning() = 0;
  // Fills `record` (kP2spResourceInfoSize bytes) for the source `address`.
  virtual int32_t GetResourceInfo(const std::string& address,
                                  uint8_t* record) = 0;
  virtual int32_t SetProxy(int32_t kind, const uint8_t* record) = 0;
  virtual int32_t SetOption(int32_t value) = 0;
  virtual int32_t GetSpeed(uint32_t* speed, uint32_t* second) = 0;
  virtual int32_t GetErrorCode(int32_t* code) = 0;
  // Fills `record` (kP2spTaskInfoSize bytes).
  virtual int32_t GetTaskInfo(uint8_t* record) = 0;
  virtual int32_t AddResource(const std::string& address, int32_t kind) = 0;
  virtual int32_t ClearPeerResources() = 0;
  // The content's block ids (20 bytes each, in block order): every block is
  // checked against its id as it lands. May come after the start.
  virtual int32_t SetBlockHashes(const std::vector<std::string>& hashes) = 0;

 protected:
  ~IP2spTask() = default;
};

class IP2sp {
 public:
  virtual int32_t Advise(IP2spEvents* sink) = 0;
  virtual int32_t Unadvise(IP2spEvents* sink) = 0;
  // A new download of `folder`/`name` whose content id (40 hexadecimal
  // digits) and size are known: the finished file is kept only when it has
  // that content id. Negative on failure.
  virtual int32_t CreateTask(const std::string& url,
                             const std::string& second_url,
                             const std::u16string& cookie,
                             const std::u16string& folder,
                             const std::u16string& name,
                             const std::string& gcid,
                             uint64_t size,
                             IP2spTask** out) = 0;
  // Continues the download already begun at `folder`/`name`.
  virtual int32_t CreateTaskForFile(const std::string& url,
                                    const std::string& second_url,
                                    const std::u16string& cookie,
                                    const std::u16string& folder,
                                    const std::u16string& name,
                                    const std::string& gcid,
                                    uint64_t size,
                                    IP2spTask** out) = 0;
  // Deletes the ".cfg" and ".qd" files of the download at `path`.
  virtual int32_t DeleteDownloadFiles(const std::u16string& path) = 0;
  // 1 when the resume data at `path` name another content id or size.
  virtual int32_t CheckResumeData(const std::u16string& path,
                                  const std::string& gcid,
                                  uint64_t size) = 0;

 protected:
  ~IP2sp() = default;
};

}  // namespace engine
