#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "run_binary.hpp"
#include "test_os.hpp"
#include "text/command_line.hpp"

namespace kestrune::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The status finish() reports for a process the test ended, as 128 + SIGKILL does on Linux.
constexpr UINT kKilledStatus = 137;

// One output pipe, read to its end by a thread of its own: Windows pipes cannot be polled.
struct Stream {
  std::mutex mutex;
  std::condition_variable changed;
  std::string data;
  bool ended = false;
};

void read_to_end(HANDLE pipe, std::shared_ptr<Stream> stream) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    const bool ok = ::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) != 0;
    const std::lock_guard lock(stream->mutex);
    if (!ok || n == 0) {
      stream->ended = true;
      stream->changed.notify_all();
      break;
    }
    stream->data.append(buffer, n);
    stream->changed.notify_all();
  }
  ::CloseHandle(pipe);
}

// Waits until the stream has ended or `deadline` passes; true when it ended.
bool wait_for_end(Stream& stream, Clock::time_point deadline) {
  std::unique_lock lock(stream.mutex);
  return stream.changed.wait_until(lock, deadline, [&] { return stream.ended; });
}

std::u16string utf16(const std::string& text) {
  const std::wstring wide = wide_test_text(text);
  return std::u16string(wide.begin(), wide.end());
}

std::wstring as_wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The child's environment: the run's own variables and, unless the run sets them, the few that a
// Windows program needs to start at all (Winsock wants SystemRoot) and wine's own. Nothing else of
// the test's environment leaks in, so the developer's KESTRUNE_* variables never reach a test.
std::wstring environment_block(const Environment& env) {
  std::map<std::wstring, std::wstring> variables;
  const auto upper = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
  };
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const std::size_t equals = text.find(L'=', 1);
      if (equals == std::wstring_view::npos) continue;
      const std::wstring name(text.substr(0, equals));
      const std::wstring key = upper(name);
      static const std::wstring kKept[] = {L"SYSTEMROOT", L"SYSTEMDRIVE", L"WINDIR",  L"TEMP",
                                           L"TMP",        L"PATH",        L"PATHEXT", L"COMSPEC"};
      if (std::find(std::begin(kKept), std::end(kKept), key) != std::end(kKept) || key.starts_with(L"WINE")) {
        variables[key] = name + L"=" + std::wstring(text.substr(equals + 1));
      }
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : env) {
    const std::wstring wide_name = wide_test_text(name);
    variables[upper(wide_name)] = wide_name + L"=" + wide_test_text(value);
  }
  std::wstring block;
  for (const auto& [key, entry] : variables) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose `child_end` (read or write) the child inherits; the other end stays with the test.
Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe pipe;
  if (!::CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Only one child is created at a time, so no child inherits the pipe ends meant for another.
std::mutex& creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

struct RunningProcess::Native {
  HANDLE process = nullptr;
  HANDLE stdin_write = nullptr;
  std::shared_ptr<Stream> out = std::make_shared<Stream>();
  std::shared_ptr<Stream> err = std::make_shared<Stream>();
  bool finished = false;
};

RunningProcess::RunningProcess(const RunOptions& options, const std::string& program)
    : native_(std::make_unique<Native>()) {
  const std::string executable = program.empty() ? binary_path() : program;
  std::vector<std::u16string> args;
  for (const auto& arg : options.args) args.push_back(utf16(arg));
  std::wstring command_line = options.command_line.empty() ? as_wide(text::join_command_line(utf16(executable), args))
                                                           : wide_test_text(options.command_line);
  std::wstring environment = environment_block(options.env);
  const std::wstring cwd = wide_test_text(options.cwd);

  PROCESS_INFORMATION info{};
  {
    const std::lock_guard lock(creation_mutex());
    Pipe in, out, err;
    // wine now and then refuses a start with an internal error that a second try does not meet:
    // that start is tried once more, never what the test then checks.
    for (int attempt = 1;; ++attempt) {
      in = make_pipe(true);
      out = make_pipe(false);
      err = make_pipe(false);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = in.read;
      startup.hStdOutput = out.write;
      startup.hStdError = err.write;
      const BOOL created = ::CreateProcessW(wide_test_text(executable).c_str(), command_line.data(), nullptr, nullptr,
                                            TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                            cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
      const DWORD error = ::GetLastError();
      for (HANDLE child_end : {in.read, out.write, err.write}) ::CloseHandle(child_end);
      if (created) break;
      for (HANDLE own_end : {in.write, out.read, err.read}) ::CloseHandle(own_end);
      if (error == ERROR_INTERNAL_ERROR && attempt == 1) continue;
      throw std::runtime_error("CreateProcessW failed for " + executable + " (os error " + std::to_string(error) + ")");
    }
    native_->stdin_write = in.write;
    std::thread(read_to_end, out.read, native_->out).detach();
    std::thread(read_to_end, err.read, native_->err).detach();
  }
  ::CloseHandle(info.hThread);
  native_->process = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

RunningProcess::~RunningProcess() {
  if (!native_->finished) {
    kill();
    ::WaitForSingleObject(native_->process, 10000);
  }
  if (native_->stdin_write != nullptr) ::CloseHandle(native_->stdin_write);
  ::CloseHandle(native_->process);
  // The reader threads end with the pipes; they own what they still use.
}

void RunningProcess::kill() {
  if (::WaitForSingleObject(native_->process, 0) == WAIT_TIMEOUT) ::TerminateProcess(native_->process, kKilledStatus);
}

bool RunningProcess::exited_within(std::chrono::milliseconds timeout) {
  return ::WaitForSingleObject(native_->process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void RunningProcess::send(const std::string& bytes) {
  std::string_view rest(bytes);
  while (!rest.empty() && native_->stdin_write != nullptr) {
    DWORD written = 0;
    if (!::WriteFile(native_->stdin_write, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) return;
    rest.remove_prefix(written);
  }
}

// Windows has no signals to send; a test that needs them skips there.
void RunningProcess::send_signal(int) { kill(); }

bool RunningProcess::wait_for_terminal_taken(std::chrono::milliseconds) { return false; }

// The test's own terminal for the program is a POSIX pseudo-terminal.
void RunningProcess::type_at_terminal(const std::string&) {}
bool RunningProcess::wait_for_terminal_text(const std::string&, std::chrono::milliseconds) { return false; }

const std::string& RunningProcess::terminal_text(std::chrono::milliseconds) { return pending_terminal_; }

bool RunningProcess::wait_for_error_text(const std::string& text, std::chrono::milliseconds timeout) {
  Stream& err = *native_->err;
  std::unique_lock lock(err.mutex);
  err.changed.wait_for(lock, timeout,
                       [&] { return (pending_err_ + err.data).find(text) != std::string::npos || err.ended; });
  pending_err_ += err.data;
  err.data.clear();
  return pending_err_.find(text) != std::string::npos;
}

bool RunningProcess::read_output(std::chrono::milliseconds timeout) {
  Stream& out = *native_->out;
  std::unique_lock lock(out.mutex);
  out.changed.wait_for(lock, timeout, [&] { return !out.data.empty() || out.ended; });
  const bool had_data = !out.data.empty();
  pending_out_ += out.data;
  out.data.clear();
  return had_data || !out.ended;
}

void RunningProcess::close_input() {
  if (native_->stdin_write != nullptr) ::CloseHandle(native_->stdin_write);
  native_->stdin_write = nullptr;
}

RunResult RunningProcess::finish(std::chrono::seconds timeout) {
  close_input();
  const auto deadline = Clock::now() + timeout;
  const bool ended = wait_for_end(*native_->out, deadline) && wait_for_end(*native_->err, deadline);
  if (!ended) kill();
  ::WaitForSingleObject(native_->process, 30000);
  // A killed process's pipes close with it; give the readers a moment to see that.
  wait_for_end(*native_->out, Clock::now() + std::chrono::seconds(5));
  wait_for_end(*native_->err, Clock::now() + std::chrono::seconds(5));
  RunResult result;
  result.out = std::move(pending_out_);
  result.err = std::move(pending_err_);
  for (auto [stream, into] : {std::pair{native_->out.get(), &result.out}, std::pair{native_->err.get(), &result.err}}) {
    const std::lock_guard lock(stream->mutex);
    *into += stream->data;
    stream->data.clear();
  }
  DWORD code = 0;
  result.status = ::GetExitCodeProcess(native_->process, &code) ? static_cast<int>(code) : -1;
  native_->finished = true;
  pid_ = -1;
  return result;
}

}  // namespace kestrune::testing
#endif
