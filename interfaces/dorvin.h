// Faces of the pipes of the outside peer engine `dorvin`. No module of this
// system implements them: the block dispatcher asks every pipe for both, and
// pipes of this system answer E_NOINTERFACE. Only the slots the dispatcher
// calls are named; the others keep their places.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// Answered by peer pipes only: tells them from server pipes.
struct IPeerDataPipe : IUnknown {
  static constexpr GUID iid =
      platform::guid("{E676DF4B-D28D-42D6-B23E-485C85AF2F2A}");
};

// The control face of a peer pipe.
struct IPeerPipeControl : IUnknown {
  static constexpr GUID iid =
      platform::guid("{CAEAFC5C-07DB-4972-9A02-EDF84DE75DB1}");
  virtual HRESULT Slot3() = 0;  // 3
  virtual HRESULT Slot4() = 0;  // 4
  // The tick of the pipe's last activity.
  virtual HRESULT GetLastActiveTick(uint32_t* tick) = 0;  // 5
  virtual HRESULT Slot6() = 0;                            // 6
  virtual HRESULT Slot7() = 0;                            // 7
  virtual HRESULT Slot8() = 0;                            // 8
  virtual HRESULT Slot9() = 0;                            // 9
  virtual HRESULT Slot10() = 0;                           // 10
  virtual HRESULT Slot11() = 0;                           // 11
  virtual HRESULT Slot12() = 0;                           // 12
  virtual HRESULT Slot13() = 0;                           // 13
  virtual HRESULT Slot14() = 0;                           // 14
  virtual HRESULT Slot15() = 0;                           // 15
  // 0: the pipe is a tracker peer's (the dispatcher's peer_pipe_flag).
  virtual HRESULT QueryPeerStatus() = 0;  // 16
  virtual HRESULT Slot17() = 0;           // 17
  virtual HRESULT Slot18() = 0;           // 18
  // 0 (with slot 16 at 0): the pipe may be closed when idle.
  virtual HRESULT QueryBusy() = 0;  // 19
  virtual HRESULT Slot20() = 0;     // 20
  virtual HRESULT Slot21() = 0;     // 21
  // Two unsigned rate figures of the peer engine.
  virtual HRESULT GetPrimaryRate(uint32_t* rate) = 0;    // 22
  virtual HRESULT GetSecondaryRate(uint32_t* rate) = 0;  // 23
};
