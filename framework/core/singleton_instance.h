// The per-frame registry of the framework's managers, and the base of every
// framework object that keeps a pointer to it.
//
// A frame's start creates the managers and stores them here; its stop deletes
// them and clears the fields, so a null field means "not running". Objects
// made by the frame keep a pointer to the registry (with_singleton) and reach
// the I/O manager, the settings and the operation registry through it.
//
// Thread-safety: the fields are written only by the frame's start and stop
// (on the thread that drives the host) while no frame thread runs; everyone
// else only reads them.
#pragma once

namespace framework {

class asyn_io_manager;
class connect_manager;
class accept_manager;
class file_asyn_io_helper;
class CAsynIoOperationObjects;
class CAsynFrame;
namespace asyn_frame {
class setting;
class stat_data;
}  // namespace asyn_frame

struct singleton_instance {
  asyn_io_manager* io_manager = nullptr;
  connect_manager* connect = nullptr;          // built with the sockets
  accept_manager* accept = nullptr;            // built with the listeners
  file_asyn_io_helper* file_helper = nullptr;  // built with the files
  asyn_frame::setting* settings = nullptr;
  asyn_frame::stat_data* statistics = nullptr;
  CAsynIoOperationObjects* operations = nullptr;
  CAsynFrame* frame = nullptr;  // null after stop
};

class with_singleton {
 public:
  explicit with_singleton(singleton_instance* s) : singleton_(s) {}
  singleton_instance* singleton() const { return singleton_; }
  void set_singleton(singleton_instance* s) { singleton_ = s; }

 protected:
  ~with_singleton() = default;

 private:
  singleton_instance* singleton_;
};

}  // namespace framework
