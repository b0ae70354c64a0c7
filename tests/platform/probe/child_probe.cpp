// kestrune-child-probe: the child that the tests of running a child start, on Linux and on
// Windows (under wine a Windows program can start only Windows programs). It does what its
// arguments say, in order:
//   out TEXT         writes TEXT to standard output at once (unbuffered)
//   err TEXT         the same to standard error
//   out-hex HEX      writes the bytes HEX spells (two hex digits each) to standard output
//   fill-out N       writes N bytes (a repeating pattern) to standard output in one write
//   fill-err N       the same to standard error
//   grow-pipe N      (Linux) makes the pipe on standard output hold N bytes
//   sleep MS         waits MS milliseconds
//   wait-file PATH   waits until PATH exists (10 s at most, then exits with status 9)
//   env-file PATH    writes its whole environment to PATH: each entry followed by a line feed
//   copy-input       copies standard input to standard output until it ends
//   flood            writes to standard output until a write fails, then exits with status 3
//                    (on POSIX, SIGPIPE ends it first unless it was started ignoring SIGPIPE)
//   wait-ctrl-c      (Windows) writes "ready\n", waits for Ctrl+C (10 s at most, then status 9),
//                    writes "ctrl-c\n" and goes on
//   leave-running MS starts a copy of itself that sleeps MS milliseconds with the same standard
//                    output and error, and writes its process id to standard output
//   exit N           exits with status N
// With no "exit" it ends with status 0.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console.hpp"

extern char** environ;

namespace {

using kestrune::platform::write_standard_error;
using kestrune::platform::write_standard_output;

std::string environment_text() {
  std::string text;
#ifdef _WIN32
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, entry, -1, utf8.data(), n, nullptr, nullptr);
    utf8.pop_back();  // the terminating zero
    text += utf8 + "\n";
  }
  ::FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) text += std::string(*entry) + "\n";
#endif
  return text;
}

bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool fill(bool to_error, std::size_t n) {
  std::string block(n, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  return to_error ? write_standard_error(block) : write_standard_output(block);
}

void copy_input() {
  char buffer[4096];
#ifdef _WIN32
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    write_standard_output(std::string_view(buffer, n));
  }
#else
  ssize_t n = 0;
  while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) write_standard_output(std::string_view(buffer, n));
#endif
}

// The id of a copy of this program that sleeps `ms` milliseconds, holding our standard output and
// error open all the while; 0 when it cannot be started.
unsigned long leave_running(const std::string& ms) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + std::wstring(ms.begin(), ms.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) return 0;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
#else
  std::string self = "/proc/self/exe";
  std::string sleep = "sleep";
  std::string duration = ms;
  char* argv[] = {self.data(), sleep.data(), duration.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  return static_cast<unsigned long>(child);
#endif
}

#ifdef _WIN32
std::atomic<bool> g_ctrl_c{false};

BOOL WINAPI note_ctrl_c(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  g_ctrl_c = true;
  return TRUE;
}

bool wait_for_ctrl_c() {
  ::SetConsoleCtrlHandler(note_ctrl_c, TRUE);
  write_standard_output("ready\n");
  for (int i = 0; i < 1000 && !g_ctrl_c; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!g_ctrl_c) return false;
  write_standard_output("ctrl-c\n");
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Arguments as UTF-8 on both systems (Windows: the wide command line).
  const auto args = kestrune::platform::program_arguments(argc, argv);
  if (!args) return 100;
  const std::vector<std::string>& a = *args;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string& word = a[i];
    const std::string operand = i + 1 < a.size() ? a[i + 1] : std::string();
    if (word == "out") {
      write_standard_output(operand);
    } else if (word == "out-hex") {
      std::string bytes;
      for (std::size_t at = 0; at + 1 < operand.size(); at += 2) {
        bytes.push_back(static_cast<char>(std::stoi(operand.substr(at, 2), nullptr, 16)));
      }
      write_standard_output(bytes);
    } else if (word == "err") {
      write_standard_error(operand);
    } else if (word == "fill-out" || word == "fill-err") {
      fill(word == "fill-err", std::stoul(operand));
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(operand)));
    } else if (word == "wait-file") {
      if (!wait_for_file(operand)) return 9;
    } else if (word == "env-file") {
      std::ofstream(operand, std::ios::binary) << environment_text();
    } else if (word == "leave-running") {
      write_standard_output(std::to_string(leave_running(operand)));
    } else if (word == "exit") {
      return std::stoi(operand);
    } else if (word == "copy-input") {
      copy_input();
      continue;
    } else if (word == "flood") {
      while (fill(false, 4096)) {
      }
      return 3;
#ifndef _WIN32
    } else if (word == "grow-pipe") {
      if (::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, std::stoi(operand)) < 0) return 102;
#endif
#ifdef _WIN32
    } else if (word == "wait-ctrl-c") {
      if (!wait_for_ctrl_c()) return 9;
      continue;
#endif
    } else {
      std::fprintf(stderr, "child-probe: unknown word %s\n", word.c_str());
      return 101;
    }
    ++i;  // the operand
  }
  return 0;
}
