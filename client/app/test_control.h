// The client's test control: a socket through which the process tests read
// where the client's windows, their widgets, the tray icon and an open menu
// are on the screen and what the tray shows. It only looks: every click and
// key of a test goes through the display server to the real widget.
//
// It exists only when the variable ZEMBRA_TEST_CONTROL names the socket
// (a plain file name): then the socket of that name is served in the
// owner-only folder "zembra-test" (platform/ipc/user_socket.h), as the
// client's other sockets are. A request is one JSON object a message:
//
//   {"cmd":"windows"}            the visible top-level windows: title,
//                                class, x, y, w, h, id (native window),
//                                transient_for (its owner's, 0 when none),
//                                modal, active
//   {"cmd":"widgets","window":N} the visible widgets of window N: class (Qt's
//                                meta class), type (the C++ class), name,
//                                text, x, y, w, h (screen), enabled;
//                                checked (a kit's radio or tab button),
//                                link (a history row's action link),
//                                tabs (a tab strip's tabs in order)
//   {"cmd":"tray"}               the tray icon: shown, x, y, w, h, tooltip,
//                                icon (the image's resource id), state,
//                                activity (the engine's last status)
//   {"cmd":"menu"}               the entries of every open menu: text, x, y,
//                                w, h, enabled, submenu, checked
//
// The answer is one JSON object and a newline; {"error": "..."} for a
// request it does not know.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

namespace test_control {

// The variable that names the socket.
inline constexpr char kVariable[] = "ZEMBRA_TEST_CONTROL";
inline constexpr char kFolder[] = "zembra-test";

// Serves the control when the variable names a socket; nothing otherwise.
void StartIfAsked();
// Stops serving (before the loop's objects go).
void Stop();

// The answer to one request line (for tests in the process).
std::string Answer(const std::string& request);

}  // namespace test_control
