// Waiting, for the console commands that run until the human stops them: for a change in a folder,
// for a line typed on standard input, or for the request to stop; and, for the server, for a change
// in a folder, a wake-up from another thread, or a deadline.
//
// On Windows the stop signals are Ctrl+C, Ctrl+Break and closing the console (a console control
// handler setting an event), the folder watch is a change notification handle, and the waits are
// WaitForMultipleObjects on them. Standard input cannot be waited for there (a pipe is not
// waitable): the wait for input returns at once and the read that follows blocks.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::platform {

// From this call on, SIGINT and SIGTERM no longer end the process: they make stop_requested()
// true and end every wait below with kStop, so the command can return normally (status 0).
void catch_stop_signals();

// Returns true iff a stop signal has arrived since catch_stop_signals().
bool stop_requested();

// The program's own stop (the Windows approver's Quit, its logon session ending): from any
// thread, as a stop signal does once catch_stop_signals() was called.
void request_stop();

enum class WaitEnd {
  kChanged,   // something in the folder may have changed: look again
  kInput,     // standard input has bytes to read, or has ended
  kStop,      // a stop signal arrived
  kWoken,     // WakeUp::signal was called
  kTimedOut,  // the time given is over
};

// A wake-up that any thread can send to one waiting thread (a pipe on POSIX, an event on Windows).
// A signal sent while nobody waits ends the next wait at once; several count as one.
class WakeUp {
 public:
  WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;
  ~WakeUp();

  void signal();

 private:
  friend class FolderWatch;
  std::intptr_t read_ = -1;   // the pipe's reading end, or the event handle; -1: none
  std::intptr_t write_ = -1;  // the pipe's writing end (POSIX)
};

// Change notification on one folder (inotify on Linux): a file in it created, written, renamed
// or deleted. When the system cannot watch the folder, the watch polls: each wait then ends
// after a short interval with kChanged. kChanged can also come without a change (a long quiet
// spell, an overflowing event queue), so callers look again and compare rather than trust it.
//
// The notification follows the folder, not its name: when the folder at the path is replaced
// (moved aside and copied back, deleted and made again) the watch is taken again on the folder
// that is there now, with kChanged, and polls while there is none.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // Returns true iff the system notifies this watch of changes now (false: it polls).
  bool notified() const;

  // Blocks without using the processor until a change, a stop signal, or the end of the interval;
  // with `or_input`, also until standard input has bytes to read or has ended (kInput).
  WaitEnd wait_for_change(bool or_input = false);

  // Blocks without using the processor until `wake` is signalled (kWoken), `timeout` has passed
  // (kTimedOut; none: no limit) or, with `or_change`, the folder changes (kChanged). Stop signals
  // are not waited for. Unlike wait_for_change nothing else ends the wait early, so an idle
  // server stays asleep; when the system does not notify this watch, a change is looked for after
  // the same short interval as there.
  WaitEnd wait_for(WakeUp& wake, bool or_change, std::optional<std::chrono::milliseconds> timeout);

 private:
  // Takes the watch again on the folder at folder_ when it is not the one watched (or none is):
  // true iff it did, so the caller says kChanged.
  bool follow_folder();

  std::string folder_;
  std::intptr_t handle_ = -1;  // the inotify descriptor, or the folder's change notification handle; -1: none
  std::intptr_t watch_ = -1;   // the folder's inotify watch; on Windows the parent folder's handle; -1: none
  std::uint64_t device_ = 0;   // the watched folder's identity (Windows: volume serial, file index)
  std::uint64_t file_ = 0;
};

// Blocks until standard input has bytes to read (or has ended), or a stop signal arrives.
WaitEnd wait_for_input();

// Throws away what was typed on the terminal and not read yet, so that an answer typed before a
// question was asked cannot answer it. Does nothing when standard input is not a terminal.
void discard_typed_ahead_input();

}  // namespace kestrune::platform
