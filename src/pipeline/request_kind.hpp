// What kind of request a decision answers, besides its name: which process asks, who would receive
// the value, and whether the call is new or the same call decided again at the end of its wait.
#pragma once
#include <string>

#include "policy/process_check.hpp"

namespace kestrune::pipeline {

// Who a granted value goes to: the agent (get_secret, "get"), or a program "run" starts. A secret
// shared for run only goes only to the second; the first is told run_only instead.
enum class Recipient { kAgent, kProgram };

// A new call is checked against the daily limit and counts toward it. The end of a wait for the
// person's answer is the same call decided again: it was counted when it asked, so it is neither
// checked nor counted again (its record is of a tool the limit does not count, answer_wait.hpp).
enum class Call { kNew, kEndOfWait };

struct RequestKind {
  policy::Caller caller = policy::Caller::kParent;  // which process the parent-process check looks at
  Recipient recipient = Recipient::kAgent;
  Call call = Call::kNew;
  std::string command = {};  // kProgram: the command line of the program "run" starts, shown to the person
};

}  // namespace kestrune::pipeline
