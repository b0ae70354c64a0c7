#include "platform/process.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

// Walks the snapshot from its first entry to the entry of process `id`; false when it is absent.
bool find_entry(HANDLE snapshot, DWORD id, PROCESSENTRY32W& entry) {
  entry = PROCESSENTRY32W{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snapshot, &entry)) return false;
  do {
    if (entry.th32ProcessID == id) return true;
  } while (::Process32NextW(snapshot, &entry));
  return false;
}

// The executable file name of the entry: the text up to its terminating zero, at most 260 units.
std::string entry_name(const PROCESSENTRY32W& entry) {
  std::size_t length = 0;
  while (length < MAX_PATH && entry.szExeFile[length] != L'\0') ++length;
  return windows::lossy_narrow(std::wstring_view(entry.szExeFile, length));
}

std::string full_image_path(DWORD id) {
  const windows::OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process.valid()) return {};
  wchar_t buffer[1024];
  DWORD size = 1024;
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return {};
  return windows::lossy_narrow(std::wstring_view(buffer, size));
}

// Process `id`'s parent id and name from one snapshot walk; false when it is not in the snapshot.
bool entry_of(DWORD id, DWORD& parent, std::string& name) {
  const windows::OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry;
  if (!find_entry(snapshot.get(), id, entry)) return false;
  parent = entry.th32ParentProcessID;
  name = entry_name(entry);
  return true;
}

}  // namespace

std::optional<ParentProcess> parent_process() {
  ParentProcess result;
  DWORD parent = 0;
  {
    const windows::OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::nullopt;
    PROCESSENTRY32W entry;
    if (!find_entry(snapshot.get(), ::GetCurrentProcessId(), entry)) return std::nullopt;
    parent = entry.th32ParentProcessID;
    if (parent == 0) return std::nullopt;
    if (find_entry(snapshot.get(), parent, entry)) result.name = entry_name(entry);
  }  // the snapshot is closed before the parent is opened
  result.path = full_image_path(parent);
  if (result.name.empty() && result.path.empty()) return std::nullopt;
  return result;
}

std::optional<ParentProcess> nearest_ancestor(const std::function<bool(const ParentProcess&)>& skip) {
  DWORD id = 0;
  std::string ignored;
  if (!entry_of(::GetCurrentProcessId(), id, ignored)) return std::nullopt;
  for (int step = 0; step < 64 && id != 0; ++step) {
    ParentProcess process;
    DWORD parent = 0;
    if (!entry_of(id, parent, process.name)) return std::nullopt;
    process.path = full_image_path(id);
    if (process.name.empty() && process.path.empty()) return std::nullopt;
    if (!skip(process)) return process;
    id = parent;
  }
  return std::nullopt;
}

std::string own_program_path() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return windows::lossy_narrow(std::wstring_view(path.data(), n));
    path.resize(path.size() * 2);
  }
}

std::optional<ParentProcess> describe_process(std::int64_t id) {
  ParentProcess process;
  DWORD parent = 0;
  if (id <= 0 || !entry_of(static_cast<DWORD>(id), parent, process.name)) return std::nullopt;
  process.path = full_image_path(static_cast<DWORD>(id));
  if (process.name.empty() && process.path.empty()) return std::nullopt;
  return process;
}

}  // namespace kestrune::platform
