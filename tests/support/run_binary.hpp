// Runs the built kestrune-mcp binary as a user would: arguments, environment, standard input,
// working folder; returns what it printed and its exit status.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

// The environment of a run. Starts nearly empty (PATH only, and on POSIX an XDG_RUNTIME_DIR that
// holds no session bus unless the test names one), so the developer's own KESTRUNE_* variables
// and keyring never reach a test.
using Environment = std::map<std::string, std::string>;

struct RunResult {
  std::string out;       // standard output
  std::string err;       // standard error
  int status = -1;       // exit status, or 128 + signal number (137 for a process the test killed)
  std::string terminal;  // what the program wrote to its own terminal (RunOptions::own_terminal)
};

struct RunOptions {
  std::vector<std::string> args;
  Environment env;
  std::string stdin_text;
  std::string cwd;  // empty: the test's own working folder
  std::chrono::seconds timeout{60};
  // Standard input is a terminal (a pseudo-terminal whose other end the test writes to) instead of
  // a pipe, as when a person runs the program. POSIX only.
  bool stdin_terminal = false;
  // The program has a terminal of its own (its controlling terminal, /dev/tty), a pseudo-terminal
  // the test types into with RunningProcess::type_at_terminal, while standard input stays a pipe
  // (or is that same terminal, with stdin_terminal). Without it a program run by a test has no
  // terminal at all: every run is its own session. POSIX only.
  bool own_terminal = false;
  // With stdin_terminal: standard output and standard error go to that terminal too, as when a
  // person runs the program in a terminal window (under wine: to the console it makes of it). What
  // the program writes there is read with wait_for_terminal_text. POSIX only.
  bool output_terminal = false;
  // Windows only: when not empty, the whole command line the program is given (its own part
  // first), as written, instead of one joined from `args`; the program still starts from its path.
  std::string command_line;
  // POSIX only: the largest file the program may write, in bytes. A write past it fails (EFBIG)
  // instead of ending the program: the one way a test running as root can make a write fail
  // while reads still succeed.
  std::optional<std::uint64_t> file_size_limit;
};

// Path of the built binary.
std::string binary_path();
// Path of the built kestrune-vault.
std::string vault_binary_path();

// Runs `program` (the built kestrune-mcp when empty) to its end.
RunResult run_binary(const RunOptions& options, const std::string& program = {});

// A server (or any run of the binary) kept running so that a test can talk to it line by line.
class RunningProcess {
 public:
  // Starts `program` (the built binary when empty) with the options' args, env and cwd.
  explicit RunningProcess(const RunOptions& options, const std::string& program = {});
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  ~RunningProcess();

  int pid() const { return pid_; }
  // Ends the process at once, as SIGKILL does; finish() then reports status 137.
  void kill();
  // True iff the process has ended by itself within `timeout`; its status stays for finish().
  bool exited_within(std::chrono::milliseconds timeout);
  // Sends the signal (SIGINT, SIGTERM...) to the process. POSIX only.
  void send_signal(int signal_number);
  // Writes `line` and "\n" to the process's standard input.
  void send_line(const std::string& line);
  // Writes raw bytes to standard input.
  void send(const std::string& bytes);
  // Ends standard input without waiting for the exit.
  void close_input();
  // The next line of standard output without its "\n", or nothing if none came in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the program has taken its terminal over (line editing off), as wine's console host
  // does before it turns what is typed into console input. Only for a run with stdin_terminal;
  // POSIX only (false elsewhere).
  bool wait_for_terminal_taken(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Types `bytes` at the program's own terminal (RunOptions::own_terminal). POSIX only.
  void type_at_terminal(const std::string& bytes);
  // Waits until what the program wrote to its own terminal (or, with output_terminal, to the
  // terminal of its standard streams) holds `text` (kept for finish()); false if it did not come in
  // time. POSIX only (false elsewhere).
  bool wait_for_terminal_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // What the program has written to that terminal so far, after reading what comes within `wait`
  // (kept for finish()). POSIX only (empty elsewhere).
  const std::string& terminal_text(std::chrono::milliseconds wait);
  // Waits until standard error holds `text` (kept for finish()); false if it did not come in time.
  bool wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closes standard input and waits for the exit; returns the status and the rest of the output.
  RunResult finish(std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  // The system's side: the process and its three pipes (run_binary_posix.cpp, run_binary_windows.cpp).
  struct Native;
  // Appends to pending_out_ what standard output delivers within `timeout`; false at its end.
  bool read_output(std::chrono::milliseconds timeout);

  std::unique_ptr<Native> native_;
  int pid_ = -1;
  std::string pending_out_;
  std::string pending_err_;
  std::string pending_terminal_;
};

}  // namespace kestrune::testing
