#include "platform/plain_dialogs.hpp"

#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "platform/files.hpp"
#include "platform/windows/run_time_library.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kNotShownText = " showed no dialog (no window could be made: is there a desktop?)";
constexpr std::string_view kNoFileDialogText = "no file dialog: comdlg32.dll lacks GetOpenFileNameW";
// Long paths included: what the dialog may hand back.
constexpr DWORD kPathUnits = 32768;

std::unexpected<std::string> not_shown(std::string_view call, DWORD error) {
  if (error != NO_ERROR)
    return std::unexpected(std::string(call) + " failed: " + os_error_text(static_cast<int>(error)));
  return std::unexpected(std::string(call).append(kNotShownText));
}

int message_box(const std::string& title, const std::string& text, UINT flags) {
  ::SetLastError(NO_ERROR);
  return ::MessageBoxW(nullptr, windows::widen(text).c_str(), windows::widen(title).c_str(),
                       flags | MB_SETFOREGROUND | MB_TOPMOST);
}

struct CommonDialogs {
  decltype(::GetOpenFileNameW)* open_file_name = nullptr;
  decltype(::CommDlgExtendedError)* extended_error = nullptr;
};

bool find_common_dialogs(HMODULE library, CommonDialogs& functions) {
  return find_function(library, "GetOpenFileNameW", functions.open_file_name) &&
         find_function(library, "CommDlgExtendedError", functions.extended_error);
}

}  // namespace

std::expected<void, std::string> show_message(const std::string& title, const std::string& text, MessageKind kind) {
  const UINT icon = kind == MessageKind::kError ? MB_ICONERROR : MB_ICONINFORMATION;
  if (message_box(title, text, MB_OK | icon) == 0) return not_shown("MessageBoxW", ::GetLastError());
  return {};
}

std::expected<bool, std::string> ask_yes_no(const std::string& title, const std::string& text) {
  const int button = message_box(title, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (button != IDYES && button != IDNO) return not_shown("MessageBoxW", ::GetLastError());
  return button == IDYES;
}

std::expected<std::optional<std::string>, std::string> choose_file(const std::string& title, const std::string& kind,
                                                                   const std::string& pattern) {
  const CommonDialogs* dialogs = run_time_library(L"comdlg32.dll", find_common_dialogs);
  if (dialogs == nullptr) return std::unexpected(std::string(kNoFileDialogText));
  // Pairs of a description and its pattern, each ending in a null, and one more null at the end.
  std::wstring filter = windows::widen(kind + " (" + pattern + ")");
  filter += L'\0';
  filter += windows::widen(pattern);
  filter += L'\0';
  filter += L"All files (*.*)";
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';
  const std::wstring caption = windows::widen(title);
  std::vector<wchar_t> path(kPathUnits, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = kPathUnits;
  dialog.lpstrTitle = caption.c_str();
  // The current folder stays as it was: a relative vault path elsewhere means what it meant.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (dialogs->open_file_name(&dialog)) {
    if (auto chosen = windows::narrow(path.data())) return std::optional<std::string>(std::move(*chosen));
    return std::unexpected(std::string("the chosen file's name is not valid Unicode"));
  }
  if (const DWORD error = dialogs->extended_error(); error != 0) {
    return std::unexpected("GetOpenFileNameW failed with error " + std::to_string(error));
  }
  return std::optional<std::string>();
}

}  // namespace kestrune::platform
