// ThreadSanitizer's suppressions, built into the programs of the
// ThreadSanitizer tree (every test program and the host program). Only an
// outside library's internals belong here, each line with its reason; our
// own code's races are fixed, never listed here. The libraries are not
// instrumented, so the tool sees their allocations and copies but not the
// locks and atomics that order them (Qt's QMutex and GLib's GMutex wait on
// futexes of their own, not on pthread calls the tool intercepts).
//
// The runtime looks this function up in the program's dynamic symbols (its
// own weak one is empty): it is built with default visibility and exported
// (zembra_tsan_suppressions in cmake/zembra.cmake).
extern "C" __attribute__((visibility("default"))) const char*
__tsan_default_suppressions() {
  return
      // leveldb publishes memtable entries with atomics the tool cannot see:
      // its copy of a new entry and a concurrent reader's comparison look
      // like a race, although leveldb allows reads beside a writer. Its
      // background thread fills table blocks (snappy decompresses into
      // them) that a reader then takes from the block cache under
      // leveldb's atomics too. Reports with a frame in either library are
      // left out, but leveldb's mutex calls stay seen: ignoring every call
      // from the library lost the order they give, so that our own reads
      // of what an iterator returned looked racy and an unlock in leveldb's
      // inline header code looked like one of a lock never taken.
      "race:libleveldb.so\n"
      "race:libsnappy.so\n"
      // Qt's thread pool splits a window's image conversion among its own
      // threads and hands the tasks and buffers over under its QMutex: the
      // copies, allocations and frees Qt makes there are ignored. Only
      // what the runtime does for a call from inside these libraries is
      // left out; our code that Qt calls is still checked. (Our code makes
      // no QThread and puts no work in Qt's pool.)
      "called_from_lib:libQt6Core.so.6\n"
      "called_from_lib:libQt6Gui.so.6\n"
      // On an X display Qt reads the events on a thread of its own (libxcb
      // fills each under its lock) and hands them to the main thread through
      // a lock-free queue of atomics the tool cannot see; the main thread
      // frees them when handled.
      "called_from_lib:libQt6XcbQpa.so.6\n"
      // libxcb, under Qt's X connection: its reader thread receives on the
      // connection (descriptors handed over included) under its own lock,
      // which Qt's side, left out above, releases and destroys as it stops
      // that thread. Reports with a frame in libxcb are left out (no code of
      // ours runs below it): a lock destroyed while it looks taken at the
      // display's close, its two locks seemingly taken in both orders, a
      // descriptor number it used looking like a race with our next socket
      // of that number. Its other libraries' calls stay seen, so Xlib's
      // locking of the display keeps its order.
      "race:libxcb.so.1\n"
      "mutex:libxcb.so.1\n"
      "deadlock:libxcb.so.1\n"
      // QtDBus runs every connection on its own manager thread over libdbus
      // and hands a call's reply (its message, argument list and the
      // connection's state) to the waiting caller under QMutex, libdbus's
      // own locks and Qt's atomic reference counts, none of which the tool
      // sees: the copies, frees and atomic reads these two libraries make
      // are ignored. The client's own use of a reply (session_power.cpp)
      // stays checked.
      "called_from_lib:libQt6DBus.so.6\n"
      "called_from_lib:libdbus-1.so.3\n"
      // Memory GLib's task threads allocate (a GTask's result and state)
      // that the main loop frees after the task's completion crossed over
      // under GLib's own GMutex. Our extension's hand-over between its task
      // and the main thread is under std::atomic and std::mutex, which the
      // tool sees.
      "race:g_malloc\n"
      "race:g_malloc0\n"
      // Where Qt's event loop is GLib's, a QThread that QtDBus starts makes
      // its wake-up eventfd in GLib, and GLib writes and closes it under its
      // own GMutex: the file-descriptor calls GLib makes are ignored. Our
      // code that GLib's main loop calls stays checked.
      "called_from_lib:libglib-2.0.so.0\n"
      // GDBus (GIO) writes each message of a connection into a buffer on
      // the calling thread and sends (and frees) it on its own worker
      // thread, handing it over under GLib's GMutex (the Nautilus
      // extension's connection, zembra_nautilus_test). Reports with a frame
      // in GIO are left out; its calls stay seen, so the locks GObject takes
      // for GIO's types keep their order (ignoring GIO's calls made its
      // type registration look like a second lock of a plain mutex).
      "race:libgio-2.0.so.0\n"
      // glibc reads the time zone (and keeps a copy of its name) under a
      // lock of its own in every local-time conversion (localtime_r,
      // mktime), which the tool does not see.
      "race:tzset_internal\n"
      // A thread that starts reuses a finished thread's cached stack and
      // frees the dynamic-thread-vector entries the finished one allocated
      // for a loaded module's thread-local storage; glibc orders the two
      // under its stack-cache lock, which the tool does not see.
      "race:_dl_deallocate_tls\n";
}
