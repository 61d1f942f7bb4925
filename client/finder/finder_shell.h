// The desktop's side of the file browser: showing folders and items in the
// user's file manager, an item's properties, the "open with" chooser, a
// link on the desktop, and the system's own message boxes.
//
//   finder_shell::OpenFolder(u"/home/u/Zembra");      // the folder's window
//   finder_shell::ShowInExplorer(u"/home/u/Zembra/a"); // its folder, selected
//
// The file manager is asked over the session bus
// (org.freedesktop.FileManager1: ShowFolders, ShowItems,
// ShowItemProperties); without it, or when it answers an error, the
// desktop's opener (xdg-open, started by argv) opens the folder instead.
// The chooser is the desktop portal's OpenFile with "ask"; without a portal
// the client's own dialog lists the programs the MIME associations give
// for the file's type (desktop_apps.h).
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QMessageBox;

namespace finder_shell {

void OpenFolder(const std::u16string& folder);
void ShowInExplorer(const std::u16string& path);
void ShowProperties(const std::u16string& path);
void OpenWithChooser(const std::u16string& path);
// A symbolic link named `name` in the desktop folder, pointing at
// `target`; an existing entry of that name is never replaced (false).
bool CreateDesktopLink(const std::u16string& target,
                       const std::u16string& name);

// Flags as the system's message box takes them: buttons 0 OK, 4 Yes and
// No; icon 0x30 warning. Answers 1 OK, 6 Yes, 7 No.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
// Shows the box modally and answers the button.
int SystemMessageBox(const std::u16string& text,
                     const std::u16string& caption,
                     unsigned flags);
// The box SystemMessageBox shows, not yet shown (screenshots).
std::unique_ptr<QMessageBox> MakeSystemMessageBox(const std::u16string& text,
                                                  const std::u16string& caption,
                                                  unsigned flags);

// Tests: every call of the functions above is one line ("ShowFolders
// <path>", "ShowItems <path>", "ShowItemProperties <path>", "OpenWith
// <path>") handed to `hook` instead of the desktop (null: the desktop).
void SetDesktopHookForTesting(std::function<void(const std::string&)> hook);
// Tests: the message boxes' answers (null: real boxes).
using MessageBoxHook = std::function<int(const std::u16string& text,
                                         const std::u16string& caption,
                                         unsigned flags)>;
void SetMessageBoxHookForTesting(MessageBoxHook hook);

}  // namespace finder_shell
