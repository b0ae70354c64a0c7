// The Windows dialogs and notifier where no person answers: the application manifest that gives
// the programs the task dialog, and what the dialogs say when no window can be made. The dialogs
// answered with the mouse and the keyboard are windows_dialogs_test.sh's, under Xvfb.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/notification.hpp"
#include "platform/windows/fallback_dialogs.hpp"
#include "platform/windows/windows_text.hpp"

namespace kestrune::platform {
namespace {

// The manifest resource of the executable at `path`, as text; empty when it has none.
std::string manifest_of(const std::string& path) {
  const HMODULE module = ::LoadLibraryExW(windows::widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return {};
  std::string text;
  if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (const HGLOBAL loaded = ::LoadResource(module, found)) {
      text.assign(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
    }
  }
  ::FreeLibrary(module);
  return text;
}

TEST(WindowsManifest, BothProgramsAskForCommonControls6AndTheCallersRights) {
  for (const std::string program : {KESTRUNE_BINARY, KESTRUNE_VAULT_BINARY}) {
    SCOPED_TRACE(program);
    const std::string manifest = manifest_of(program);
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos) << manifest;
  }
}

// This test executable carries the same manifest: the comctl32 it loads is the side-by-side
// Common Controls 6, which has the task dialog (the system folder's version 5 lacks it on Windows,
// and confirm would fall back to a message box). Its path says so on Windows and wine alike; wine's
// version 6 gives 5.81 as its version number.
TEST(WindowsManifest, MakesTheLoadedCommonControlsVersion6WithTheTaskDialog) {
  const HMODULE comctl32 = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(comctl32, nullptr);
  EXPECT_NE(::GetProcAddress(comctl32, "TaskDialogIndirect"), nullptr);
  wchar_t path[MAX_PATH] = {};
  ASSERT_NE(::GetModuleFileNameW(comctl32, path, MAX_PATH), 0u);
  ::CharLowerW(path);
  const std::string loaded = windows::lossy_narrow(path);
  EXPECT_NE(loaded.find("microsoft.windows.common-controls_"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("_6.0."), std::string::npos) << loaded;
  ::FreeLibrary(comctl32);
}

// True when this process can make a top-level window: then the dialogs would wait for a person.
bool can_make_window() {
  const HWND window =
      ::CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return false;
  ::DestroyWindow(window);
  return true;
}

// Wine without a display makes no window, and its dialog calls then return a button of -1 or an
// error: that must come back as an error, never as the person's Deny or Cancel.
TEST(WindowsDialogsWithoutADisplay, EveryDialogIsAnErrorNotAnAnswer) {
  if (can_make_window()) GTEST_SKIP() << "a desktop is here: windows_dialogs_test.sh answers the dialogs on one";
  struct Case {
    const char* name;
    std::expected<std::unique_ptr<Dialogs>, std::string> (*open)();
  };
  for (const Case& factory : {Case{"system", open_system_dialogs}, Case{"fallback", windows::open_fallback_dialogs}}) {
    SCOPED_TRACE(factory.name);
    auto dialogs = factory.open();
    ASSERT_TRUE(dialogs.has_value()) << dialogs.error();
    const auto answer = (*dialogs)->confirm({.title = "t",
                                             .description = "d",
                                             .approve_label = "Approve",
                                             .deny_label = "Deny",
                                             .leave_label = "Later",
                                             .timeout_seconds = 5});
    EXPECT_FALSE(answer.has_value()) << "answered " << static_cast<int>(*answer);
    const auto typed = (*dialogs)->ask_password({.title = "t", .description = "d", .prompt = "p", .error = ""});
    EXPECT_FALSE(typed.has_value()) << (*typed ? "typed a password" : "cancelled");
    const auto told = (*dialogs)->inform({.title = "t", .description = "d", .ok_label = "OK", .timeout_seconds = 5});
    EXPECT_FALSE(told.has_value()) << "a message no window showed counts as shown";
  }
  const auto shown = open_desktop_notifier()->show("title", "body");
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().find("notification"), std::string::npos) << shown.error();
}

}  // namespace
}  // namespace kestrune::platform
#endif
