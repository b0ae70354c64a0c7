// The system's own dialogs: a task dialog for a request (Common Controls 6, which the programs'
// manifest asks for) and the Windows credential prompt for the master password, each with the
// older dialog as its fallback where a system (or wine) lacks the newer one.
#include "platform/dialogs.hpp"

#include <windows.h>
#include <commctrl.h>
#include <wincred.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows/fallback_dialogs.hpp"
#include "platform/windows/run_time_library.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

constexpr std::string_view kNoDesktopText =
    "no dialog can be shown: this session has no interactive desktop (a service's session has none)";
constexpr std::string_view kNoCredentialPromptText =
    "no credential prompt: credui.dll lacks CredUIPromptForCredentialsW";
constexpr std::string_view kNotShownText = " showed no dialog (no window could be made: is there a desktop?)";
constexpr std::string_view kNotUnicodeText = "the typed password is not valid Unicode";

// The credential dialogs ask for a user name too, which a vault has none of: this one stands in
// it, fixed and not to be changed (the newer prompt shows only the credential it is given, the
// older one keeps the name), so the person types only the password; wine's older dialog, which
// shows the name in a field of its own and refuses an empty one, accepts the answer.
constexpr wchar_t kUserName[] = L"kestrune-mcp vault";

// wincred.h's value, which mingw's headers lack.
constexpr DWORD kPackGenericCredentials = 0x4;

constexpr int kApproveButton = 100;
constexpr int kDenyButton = 101;
// The leave button is the task dialog's cancel button: Escape and the close box give it too.
constexpr int kLeaveButton = IDCANCEL;

using PasswordAnswer = std::expected<std::optional<WipedText>, std::string>;
// Wide text whose every buffer is wiped when given back.
using WipedWide = std::vector<wchar_t, WipingAllocator<wchar_t>>;

std::unexpected<std::string> failed(std::string_view call, DWORD error) {
  return std::unexpected(std::string(call) + " failed: " + os_error_text(static_cast<int>(error)));
}

// A dialog call that returned no button showed no dialog (wine without a display makes no window
// and says so only this way, with -1): that is no answer, never a Deny.
std::unexpected<std::string> not_shown(std::string_view call, DWORD error) {
  if (error != NO_ERROR) return failed(call, error);
  return std::unexpected(std::string(call).append(kNotShownText));
}

// A button's label with its '&' doubled: a single one would mark the next letter as a shortcut
// and itself disappear.
std::wstring button_label(const std::string& label) {
  std::wstring wide;
  for (const wchar_t unit : windows::widen(label)) {
    if (unit == L'&') wide += L'&';
    wide += unit;
  }
  return wide;
}

// The error first: the older dialog (and wine's) shows the first line only. The prompt is left
// out, as the credential dialogs label their password field themselves.
std::wstring password_message(const PasswordDialog& dialog) {
  if (dialog.error.empty()) return windows::widen(dialog.description);
  return windows::widen(dialog.error + "\n" + dialog.description);
}

// UTF-8 of `length` wide units straight into wiped memory (no plain copy on the way), or
// nothing when they hold an unpaired surrogate.
std::optional<WipedText> wiped_utf8(const wchar_t* text, std::size_t length) {
  WipedText utf8;
  utf8.reserve(32);  // on the heap from the start: the short-text buffer inside the object is not wiped
  if (length == 0) return utf8;
  const int units = static_cast<int>(length);
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  utf8.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

PasswordAnswer typed_password(const WipedWide& password) {
  auto utf8 = wiped_utf8(password.data(), ::wcsnlen(password.data(), password.size()));
  if (!utf8) return std::unexpected(std::string(kNotUnicodeText));
  return std::optional<WipedText>(std::move(*utf8));
}

// What closes a dialog without the person: its time running out, or withdraw() from another
// thread, which the dialog's own timer looks at (a few times a second).
struct TimerState {
  ULONGLONG timeout_ms;
  const std::atomic<bool>& withdraw;
  ULONGLONG started_ms = ::GetTickCount64();
  bool timed_out = false;
  bool withdrawn = false;

  // True iff the dialog is to close now; says why.
  bool ends_at(ULONGLONG elapsed_ms) {
    if (timed_out || withdrawn) return false;
    if (withdraw.load()) return withdrawn = true;
    if (elapsed_ms >= timeout_ms) return timed_out = true;
    return false;
  }
};

HRESULT CALLBACK on_task_dialog(HWND window, UINT notification, WPARAM elapsed_ms, LPARAM, LONG_PTR data) {
  auto* timer = reinterpret_cast<TimerState*>(data);
  if (notification == TDN_TIMER && timer->ends_at(elapsed_ms)) ::PostMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
  return S_OK;
}

// A message box has no timer of its own: a thread timer, which the box's own message loop runs,
// closes it. Only one box is open on a thread at a time, so the thread's state is the box's.
thread_local TimerState* open_box_timer = nullptr;

BOOL CALLBACK close_message_box(HWND window, LPARAM) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  if (std::wstring_view(name) != L"#32770") return TRUE;
  ::EndDialog(window, IDNO);
  return FALSE;
}

void CALLBACK on_message_box_timer(HWND, UINT, UINT_PTR, DWORD) {
  if (open_box_timer == nullptr || !open_box_timer->ends_at(::GetTickCount64() - open_box_timer->started_ms)) return;
  ::EnumThreadWindows(::GetCurrentThreadId(), close_message_box, 0);
}

// How often a message box's timer looks whether to close it.
constexpr UINT kMessageBoxTimerMs = 250;

// comctl32's task dialog: only Common Controls 6 has it (without the manifest the system folder's
// version 5 answers, and the message box takes over).
struct CommonControls {
  decltype(::TaskDialogIndirect)* task_dialog_indirect = nullptr;
};

bool find_common_controls(HMODULE library, CommonControls& functions) {
  return find_function(library, "TaskDialogIndirect", functions.task_dialog_indirect);
}

// credui's two prompts: the newer needs its three functions and CoTaskMemFree, the older stands
// alone.
struct CredentialPrompts {
  decltype(::CredUIPromptForWindowsCredentialsW)* prompt_newer = nullptr;
  decltype(::CredPackAuthenticationBufferW)* pack = nullptr;
  decltype(::CredUnPackAuthenticationBufferW)* unpack = nullptr;
  decltype(::CredUIPromptForCredentialsW)* prompt_older = nullptr;
};

bool find_credential_prompts(HMODULE library, CredentialPrompts& functions) {
  const bool newer = find_function(library, "CredUIPromptForWindowsCredentialsW", functions.prompt_newer) &&
                     find_function(library, "CredPackAuthenticationBufferW", functions.pack) &&
                     find_function(library, "CredUnPackAuthenticationBufferW", functions.unpack);
  if (!newer) functions.prompt_newer = nullptr;
  return find_function(library, "CredUIPromptForCredentialsW", functions.prompt_older) || newer;
}

struct TaskMemory {
  decltype(::CoTaskMemFree)* free = nullptr;
};

bool find_task_memory(HMODULE library, TaskMemory& functions) {
  return find_function(library, "CoTaskMemFree", functions.free);
}

class SystemDialogs final : public Dialogs {
 public:
  // `newer` false shows the older dialogs alone, as on a system without the newer ones.
  explicit SystemDialogs(bool newer) {
    const CredentialPrompts* prompts = run_time_library(L"credui.dll", find_credential_prompts);
    if (prompts != nullptr) prompt_ = prompts->prompt_older;
    if (!newer) return;
    if (const CommonControls* controls = run_time_library(L"comctl32.dll", find_common_controls)) {
      task_dialog_ = controls->task_dialog_indirect;
    }
    const TaskMemory* memory = run_time_library(L"ole32.dll", find_task_memory);
    if (prompts != nullptr && prompts->prompt_newer != nullptr && memory != nullptr) {
      prompt_windows_ = prompts->prompt_newer;
      pack_ = prompts->pack;
      unpack_ = prompts->unpack;
      free_task_memory_ = memory->free;
    }
  }

  std::expected<Confirmation, std::string> confirm(const ConfirmDialog& dialog) override {
    withdraw_.store(false);
    TimerState timer{static_cast<ULONGLONG>(std::max(dialog.timeout_seconds, 0)) * 1000, withdraw_};
    const std::wstring title = windows::widen(dialog.title);
    const std::wstring content = windows::widen(dialog.description);
    int button = 0;
    if (task_dialog_ != nullptr) {
      const std::wstring approve = button_label(dialog.approve_label);
      const std::wstring deny = button_label(dialog.deny_label);
      const std::wstring leave = button_label(dialog.leave_label);
      const TASKDIALOG_BUTTON buttons[] = {
          {kApproveButton, approve.c_str()}, {kDenyButton, deny.c_str()}, {kLeaveButton, leave.c_str()}};
      TASKDIALOGCONFIG config{};
      config.cbSize = sizeof config;
      // Cancellation lets Escape and the close box end it as the leave button does.
      config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER;
      config.pszWindowTitle = title.c_str();
      config.pszMainIcon = TD_WARNING_ICON;
      config.pszContent = content.c_str();
      config.cButtons = 3;
      config.pButtons = buttons;
      // Enter pressed by habit must not approve; neither does Escape, nor closing the dialog.
      config.nDefaultButton = kDenyButton;
      config.pfCallback = on_task_dialog;
      config.lpCallbackData = reinterpret_cast<LONG_PTR>(&timer);
      ::SetLastError(NO_ERROR);
      if (const HRESULT shown = task_dialog_(&config, &button, nullptr, nullptr); FAILED(shown)) {
        return failed("TaskDialogIndirect", static_cast<DWORD>(shown));
      }
      if (button <= 0) return not_shown("TaskDialogIndirect", ::GetLastError());
    } else {
      const std::wstring text =
          content + windows::widen("\n\nYes: " + dialog.approve_label + "\nNo: " + dialog.deny_label +
                                   "\nCancel: " + dialog.leave_label);
      open_box_timer = &timer;
      const UINT_PTR timer_id = ::SetTimer(nullptr, 0, kMessageBoxTimerMs, on_message_box_timer);
      ::SetLastError(NO_ERROR);
      // No the default button; Cancel is what Escape and the close box give.
      button = ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                             MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND);
      const DWORD error = ::GetLastError();
      if (timer_id != 0) ::KillTimer(nullptr, timer_id);
      open_box_timer = nullptr;
      if (button != IDYES && button != IDNO && button != IDCANCEL) return not_shown("MessageBoxW", error);
      button = button == IDYES ? kApproveButton : button == IDNO ? kDenyButton : kLeaveButton;
    }
    if (timer.withdrawn) return Confirmation::kWithdrawn;
    if (timer.timed_out) return Confirmation::kTimedOut;
    if (button == kApproveButton) return Confirmation::kApprove;
    return button == kDenyButton ? Confirmation::kDeny : Confirmation::kLeft;
  }

  void withdraw() override { withdraw_.store(true); }

  std::expected<void, std::string> inform(const MessageDialog& dialog) override {
    // withdraw() is for a request's dialog: nothing closes this one but the person and its time.
    const std::atomic<bool> never = false;
    TimerState timer{static_cast<ULONGLONG>(std::max(dialog.timeout_seconds, 0)) * 1000, never};
    const std::wstring title = windows::widen(dialog.title);
    const std::wstring text = windows::widen(dialog.description);
    open_box_timer = &timer;
    const UINT_PTR timer_id = ::SetTimer(nullptr, 0, kMessageBoxTimerMs, on_message_box_timer);
    ::SetLastError(NO_ERROR);
    const int button = ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    const DWORD error = ::GetLastError();
    if (timer_id != 0) ::KillTimer(nullptr, timer_id);
    open_box_timer = nullptr;
    // OK, Escape or the close box, or the timer's close (IDNO); anything else showed no box.
    if (button != IDOK && button != IDCANCEL && button != IDNO) return not_shown("MessageBoxW", error);
    return {};
  }

  PasswordAnswer ask_password(const PasswordDialog& dialog) override {
    const std::wstring caption = windows::widen(dialog.title);
    const std::wstring message = password_message(dialog);
    const CREDUI_INFOW info{sizeof(CREDUI_INFOW), nullptr, message.c_str(), caption.c_str(), nullptr};
    if (prompt_windows_ != nullptr) {
      if (std::optional<PasswordAnswer> answer = ask_in_windows_prompt(info)) return std::move(*answer);
    }
    return ask_in_older_prompt(info, caption);
  }

 private:
  // The answer of the credential prompt of Windows Vista on, or nothing when the system only
  // pretends to have it (wine returns ERROR_CALL_NOT_IMPLEMENTED), so the older one is asked.
  std::optional<PasswordAnswer> ask_in_windows_prompt(const CREDUI_INFOW& info) {
    std::vector<BYTE> given = packed_user_name();
    ULONG package = 0;
    void* packed = nullptr;
    ULONG packed_size = 0;
    BOOL save = FALSE;
    CREDUI_INFOW shown = info;
    const DWORD status =
        prompt_windows_(&shown, 0, &package, given.empty() ? nullptr : given.data(), static_cast<ULONG>(given.size()),
                        &packed, &packed_size, &save, CREDUIWIN_GENERIC | (given.empty() ? 0 : CREDUIWIN_IN_CRED_ONLY));
    if (status == ERROR_CALL_NOT_IMPLEMENTED || status == ERROR_NOT_SUPPORTED) return std::nullopt;
    if (status == ERROR_CANCELLED) return PasswordAnswer(std::optional<WipedText>());
    if (status != NO_ERROR) return PasswordAnswer(failed("CredUIPromptForWindowsCredentialsW", status));
    const auto release = [&] {
      ::SecureZeroMemory(packed, packed_size);
      free_task_memory_(packed);
    };
    // The first call only measures: each length comes back with room for the terminating null.
    DWORD user_length = 0, domain_length = 0, password_length = 0;
    unpack_(0, packed, packed_size, nullptr, &user_length, nullptr, &domain_length, nullptr, &password_length);
    WipedWide user(std::max<DWORD>(user_length, 1)), domain(std::max<DWORD>(domain_length, 1)),
        password(std::max<DWORD>(password_length, 1));
    user_length = static_cast<DWORD>(user.size());
    domain_length = static_cast<DWORD>(domain.size());
    password_length = static_cast<DWORD>(password.size());
    const BOOL unpacked = unpack_(0, packed, packed_size, user.data(), &user_length, domain.data(), &domain_length,
                                  password.data(), &password_length);
    const DWORD error = ::GetLastError();
    release();
    if (!unpacked) return PasswordAnswer(failed("CredUnPackAuthenticationBufferW", error));
    return typed_password(password);
  }

  // The fixed user name packed as the prompt takes what it shows first, or nothing when packing
  // fails (the prompt then starts with an empty name).
  std::vector<BYTE> packed_user_name() const {
    std::wstring user = kUserName;
    std::wstring password;
    DWORD size = 0;
    pack_(kPackGenericCredentials, user.data(), password.data(), nullptr, &size);
    std::vector<BYTE> packed(size);
    if (size == 0 || !pack_(kPackGenericCredentials, user.data(), password.data(), packed.data(), &size)) return {};
    packed.resize(size);
    return packed;
  }

  PasswordAnswer ask_in_older_prompt(const CREDUI_INFOW& info, const std::wstring& target) {
    if (prompt_ == nullptr) return std::unexpected(std::string(kNoCredentialPromptText));
    WipedWide user(CREDUI_MAX_USERNAME_LENGTH + 1), password(CREDUI_MAX_PASSWORD_LENGTH + 1);
    std::copy(std::begin(kUserName), std::end(kUserName), user.begin());
    BOOL save = FALSE;
    CREDUI_INFOW shown = info;
    const DWORD status = prompt_(&shown, target.c_str(), nullptr, 0, user.data(), static_cast<ULONG>(user.size()),
                                 password.data(), static_cast<ULONG>(password.size()), &save,
                                 CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI |
                                     CREDUI_FLAGS_DO_NOT_PERSIST | CREDUI_FLAGS_KEEP_USERNAME);
    if (status == ERROR_CANCELLED) return std::optional<WipedText>();
    if (status != NO_ERROR) return failed("CredUIPromptForCredentialsW", status);
    return typed_password(password);
  }

  decltype(::TaskDialogIndirect)* task_dialog_ = nullptr;
  decltype(::CredUIPromptForWindowsCredentialsW)* prompt_windows_ = nullptr;
  decltype(::CredUnPackAuthenticationBufferW)* unpack_ = nullptr;
  decltype(::CredPackAuthenticationBufferW)* pack_ = nullptr;
  decltype(::CoTaskMemFree)* free_task_memory_ = nullptr;
  decltype(::CredUIPromptForCredentialsW)* prompt_ = nullptr;
  std::atomic<bool> withdraw_ = false;
};

// A service's window station is not visible: a dialog there would wait for a person who cannot
// see it.
bool has_interactive_desktop() {
  USEROBJECTFLAGS flags{};
  const HWINSTA station = ::GetProcessWindowStation();
  if (station == nullptr || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
    return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::expected<std::unique_ptr<Dialogs>, std::string> open_dialogs(bool newer) {
  if (!has_interactive_desktop()) return std::unexpected(std::string(kNoDesktopText));
  return std::make_unique<SystemDialogs>(newer);
}

}  // namespace

std::expected<std::unique_ptr<Dialogs>, std::string> open_system_dialogs() { return open_dialogs(true); }

std::expected<std::unique_ptr<Dialogs>, std::string> windows::open_fallback_dialogs() { return open_dialogs(false); }

}  // namespace kestrune::platform
