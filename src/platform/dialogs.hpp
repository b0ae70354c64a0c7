// Asking the person outside any terminal: "show this request, Approve or Deny?", "type the
// master password" and "read this", each in a dialog of the desktop the person sits at. On POSIX systems a
// pinentry program shows it (KESTRUNE_PINENTRY, else "pinentry" on PATH, which Debian points at
// the desktop's own), spoken to through libassuan, loaded when first needed; on Windows the
// system's own dialogs do. Tests put a scripted stand-in behind the same interface.
//
// Approve is never a button a key reaches by itself: not the default one (Enter), not the one
// Escape or closing the window gives. It takes a click, or the keyboard moved to it on purpose.
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/memory.hpp"

namespace kestrune::platform {

// kLeft: closed without an answer (Escape, the window closed, the leave button): the request
// waits on, as a line that is neither yes nor no leaves it at a terminal. kWithdrawn: closed by
// withdraw() before the person answered.
enum class Confirmation { kApprove, kDeny, kLeft, kTimedOut, kWithdrawn };

// What a request's dialog shows. The texts arrive whole and already made safe to show (the
// caller escapes what an agent wrote); a dialog only carries them, escaped as its own protocol
// needs, so no text can become a command of it.
struct ConfirmDialog {
  std::string title;        // the window's title
  std::string description;  // the request, on several lines
  std::string approve_label;
  std::string deny_label;     // the default button: what Enter gives
  std::string leave_label;    // what Escape and closing the window give (kLeft)
  int timeout_seconds = 600;  // then the dialog closes by itself: kTimedOut
};

// A message the person reads and closes: what came of an answer that could not be carried out.
struct MessageDialog {
  std::string title;
  std::string description;
  std::string ok_label;
  int timeout_seconds = 600;  // then it closes by itself
};

struct PasswordDialog {
  std::string title;
  std::string description;
  std::string prompt;  // beside the field
  std::string error;   // above the field when not empty: why the last one was refused
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The person's answer; a dialog closed without a button is kLeft. The error says why no dialog
  // could be shown or read.
  virtual std::expected<Confirmation, std::string> confirm(const ConfirmDialog& dialog) = 0;
  // From any thread: closes the request's dialog open now, so that confirm() returns kWithdrawn
  // (its request was answered elsewhere). Does nothing when none is open; a dialog that opens
  // afterwards is not closed, so a caller that raced its opening calls again.
  virtual void withdraw() = 0;
  // Shows `dialog` until the person closes it or its time runs out. The error says why no dialog
  // could be shown.
  virtual std::expected<void, std::string> inform(const MessageDialog& dialog) = 0;
  // The typed password, in wiped memory; nothing when the person cancelled or the time ran out.
  virtual std::expected<std::optional<WipedText>, std::string> ask_password(const PasswordDialog& dialog) = 0;
};

// The system's dialogs, or why none can be shown from this process, naming what is missing: no
// display and no terminal, no pinentry program, no libassuan (POSIX).
//
// The pinentry (POSIX) is run only by an absolute path, never through a relative or empty PATH
// entry, and only when it, every link on the way to it and the folders they are in belong to the
// user or root and nobody else may write them (a folder above them may be sticky): the program
// that is handed the master password is never one another user put in its way. And only a
// pinentry that shows the third (not-OK) button, which Approve is: one that shows two (pinentry-
// gnome3) would put Approve on a key's reach. Without KESTRUNE_PINENTRY, "pinentry" is tried, then
// pinentry-gtk-2, pinentry-qt and pinentry-curses.
std::expected<std::unique_ptr<Dialogs>, std::string> open_system_dialogs();

}  // namespace kestrune::platform
