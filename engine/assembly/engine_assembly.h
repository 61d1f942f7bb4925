// engine_assembly: the links the running engine installs, so that its parts
// reach each other: the engine object's (engine_plexa_links), the network
// command object's (engine_io_thread_links), the sync dispatcher's
// (engine_dispatcher_links, joined on the sync thread when it starts), the
// download queue's and handler's (download_engine_links), and the receivers
// of the sync-server commands and account requests
// (engine_command_results). docs/engine_assembly.md draws the joins and
// lists the seams still neutral.
//
//   engine_assembly::install();   // the plug-in's Init, before the
//                                 // network command object starts
//   ...
//   engine_assembly::remove();    // the plug-in's Uninit, after the engine
//                                 // threads and the network object are gone
//
// Thread-safety: install and remove on the plug-in's thread only.
#pragma once

namespace engine {

class engine_io_thread_links;

class engine_assembly {
 public:
  static void install();
  // Once the engine object (and with it the module's at-exit list) exists:
  // the update agent joins the sync commands.
  static void join_engine();
  static void remove();
  // Installed now.
  static bool installed();
  // The network command object's links while installed, else null.
  static engine_io_thread_links* io_links();
  // Set while the frame thread itself waits for the engine to stop (the
  // host unloads the plug-in without the client's Uninitialize): the
  // dispatcher's stop then does not wait for the frame thread, which stops
  // the network command object itself afterwards. Any thread.
  static void set_frame_waiting(bool waiting);
  static bool frame_waiting();
};

}  // namespace engine
