// The secret request decision in its two orders, side by side, made of the same steps
// (steps.hpp) over the same source: the server's (the get_secret tool, and "run"), which tells an
// agent as little as it needs, and the console's "get", which tells a person why. Each reads top
// to bottom in the order it decides, one early return per outcome. And the one audit record that
// goes with each answer.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "pipeline/decision.hpp"
#include "pipeline/request_kind.hpp"
#include "pipeline/sink.hpp"
#include "pipeline/source.hpp"
#include "policy/snapshot.hpp"

namespace kestrune::pipeline {

// The server's texts. An unshared item, one shared with other agents only and one of a closed
// category say what a missing one says: the agent cannot tell them apart.
inline constexpr std::string_view kSecretNotFoundText = "secret not found";
inline constexpr std::string_view kNotOfferedByBridgeText = "record is not available to agents (flag or category)";

// The console's texts, which say why.
inline constexpr std::string_view kNotFoundText = "not found";
inline constexpr std::string_view kNotSharedText = "denied: record is not shared with agents";
inline constexpr std::string_view kNotForAgentText = "denied: record is not shared with this agent";
inline constexpr std::string_view kCategoryClosedText = "denied: category is not allowed for agents";
inline constexpr std::string_view kDeniedPrefix = "denied: ";

// In both orders a value granted for a secret its item shares for run only goes no further than the
// decision unless a program "run" starts receives it: the agent (and the person at "get") is told
// run_only with run_only_message(), and the value is wiped. A request for the human of such a
// secret is queued marked run_only. A call decided again at the end of its wait (Call::kEndOfWait)
// skips the daily limit. A grant for a number of hand-outs counts one for each value it releases;
// one whose last went to another call meanwhile is no basis. What a decision writes (a request for
// the human, a hand-out counted) goes through `sink`, which also hears each check and its answer.

// The server's order: the process check (of the process `kind.caller` names) and the daily limit,
// the source's look-up (missing, not shared, shared with other agents only or of a closed category,
// not offered by the bridge),
// the allow lists (both), a live grant, a running denial, else a request for the human. A basis
// the source holds no value for counts as absent. Fails (with the reason) only when a request for
// the human could not be queued.
std::expected<Decision, std::string> decide_as_server(SecretSource& source, const std::string& vault_path,
                                                      const policy::PolicySnapshot& policy, const std::string& name,
                                                      const RequestKind& kind = {}, DecisionSink& sink = files_sink());

// The console's order, one per kind of source. With the vault's items: the process check and the
// daily limit, the item (missing, not shared, shared with other agents only), then KESTRUNE_AGENT_ALLOW (the
// configuration's auto_allow is not asked) or a live grant hand the value out whatever its category, then the category,
// a running denial, else a request for the human. With the desktop application: the process check and the daily limit,
// a running denial (which wins over the allow lists and a grant), the application's list, then either allow list or a
// live grant, else a request without asking the application for the value; a fetch refused for its category is refused,
// any other failed fetch queues a request and says why first. Fails as decide_as_server does. The console looks at its
// own parent process, and hands a value to the person who typed it: of `kind`, only whether the call is new applies.
std::expected<Decision, std::string> decide_as_console(SecretSource& source, const std::string& vault_path,
                                                       const policy::PolicySnapshot& policy, const std::string& name,
                                                       Call call = Call::kNew, DecisionSink& sink = files_sink());

enum class Order { kServer, kConsole };

// refresh(), the order's decision (into `sink`; when null, the files, a request queued carrying where
// it came from: the tool, "get" for the console's order, the command, the host program), then one audit record with
// `tool` ("get_secret", "run", or the tool of a wait's end), the snapshot's agent, `name` and the outcome. Fails when
// the source cannot answer or the request could not be queued (recorded as "error", so it counts toward the daily
// limit), or when a value would leave without its record ("audit log cannot be written: ..."); a refusal is answered
// even when its record could not be written.
std::expected<Decision, std::string> request_secret(SecretSource& source, const std::string& vault_path,
                                                    std::string_view tool, const policy::PolicySnapshot& policy,
                                                    const std::string& name, Order order = Order::kServer,
                                                    const RequestKind& kind = {}, DecisionSink* sink = nullptr);

}  // namespace kestrune::pipeline
