// The command words of the agent's room: "confine" (the room and its broker) and "doctor" (what an
// agent where it runs can reach). Their grammar and usage are read as the console's commands are.
#pragma once
#include <string_view>

#include "cli/command.hpp"

namespace kestrune::confine {

// The command for "confine" or "doctor", or nothing.
const cli::Command* find_command(std::string_view word);

// "confine": the broker outside and the program in its room (broker.cpp).
int run_confine(const cli::Invocation& invocation);

// "doctor": each thing reachable from here that defeats the approval, one line each with what to
// do; status 0 only when there is none (doctor.cpp).
int run_doctor(const cli::Invocation& invocation);

}  // namespace kestrune::confine
