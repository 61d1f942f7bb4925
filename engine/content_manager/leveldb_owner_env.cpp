/*
 * Wraps leveldb's default environment and narrows each file to its owner once it has been created
 * or opened for writing. The four overrides hand their call to the default environment and pass
 * its status through one helper; other calls go straight through the wrapper.
 */
#include "engine/content_manager/leveldb_owner_env.h"

#include <leveldb/env.h>

#include "platform/fs/folders.h"

namespace engine {

namespace {

class owner_env : public leveldb::EnvWrapper {
 public:
  owner_env() : EnvWrapper(leveldb::Env::Default()) {}

  leveldb::Status NewWritableFile(const std::string& name,
                                  leveldb::WritableFile** result) override {
    return owned(name, target()->NewWritableFile(name, result));
  }
  leveldb::Status NewAppendableFile(const std::string& name,
                                    leveldb::WritableFile** result) override {
    return owned(name, target()->NewAppendableFile(name, result));
  }
  leveldb::Status NewLogger(const std::string& name,
                            leveldb::Logger** result) override {
    return owned(name, target()->NewLogger(name, result));
  }
  leveldb::Status LockFile(const std::string& name,
                           leveldb::FileLock** lock) override {
    return owned(name, target()->LockFile(name, lock));
  }

 private:
  // The file call is evaluated as the argument, so it has finished before this body runs. A failed
  // call leaves the mode alone, and leveldb sees the default environment's own status either way.
  static leveldb::Status owned(const std::string& name, leveldb::Status s) {
    if (s.ok())
      platform::restrict_to_owner(name);
    return s;
  }
};

}  // namespace

leveldb::Env* leveldb_owner_env() {
  // Nothing to free: it holds no resource of its own, and the stores that
  // use it are closed before the module goes.
  static owner_env env;
  return &env;
}

}  // namespace engine
