// The nine commands of the human's console. Each prints its own lines and returns the exit status.
#pragma once
#include <string_view>

#include "cli/command.hpp"

namespace kestrune::cli {

// Review commands (review_commands.cpp).
int run_pending(const Invocation& invocation);
int run_approve(const Invocation& invocation);
int run_deny(const Invocation& invocation);
int run_grants(const Invocation& invocation);

// The names agents can see (list_command.cpp).
int run_list(const Invocation& invocation);

// Configuration commands (config_commands.cpp).
int run_config(const Invocation& invocation);
int run_set_limit(const Invocation& invocation);

// One secret read under the policy (get_command.cpp); exit statuses 2 to 8 are its refusals.
int run_get(const Invocation& invocation);

// Test vault (init_test_command.cpp).
// The password of the test vault when none is given on the command line.
inline constexpr std::string_view test_vault_password = "test-pass";
int run_init_test(const Invocation& invocation);

}  // namespace kestrune::cli
