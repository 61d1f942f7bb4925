// leveldb_owner_env: the leveldb environment every leveldb store of the
// engine opens with (the file journal, the cloud double-click store, the
// push activities). leveldb makes its files (tables, logs, the manifest,
// LOG, LOCK) with mode 0644 less the umask; these stores list the user's
// files and account, so, like the SQLite stores, they are the owner's
// alone: each file leveldb creates is narrowed to 0600 as soon as it
// exists, and the store's folder is made 0700 by its opener.
//
//   leveldb::Options options;
//   options.env = leveldb_owner_env();
//
// Thread-safety: the environment is leveldb's default one with the mode
// change added; leveldb calls it from any thread.
#pragma once

namespace leveldb {
class Env;
}

namespace engine {

// The process's environment (made on first use, never replaced).
leveldb::Env* leveldb_owner_env();

}  // namespace engine
