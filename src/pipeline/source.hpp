// Where the names and values of a secret request come from: the vault opened with a full-access
// agent key or the master password, the values the human sealed to a sealed agent key, or the
// desktop application over the bridge. The orders of the checks are written in decide.hpp; a
// source answers only the questions that differ between them, and says nothing of how an answer
// is worded.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/decision.hpp"
#include "policy/category.hpp"
#include "policy/config.hpp"
#include "policy/grants.hpp"
#include "policy/snapshot.hpp"
#include "vault/item.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::pipeline {

// What a running source answers once the files beside the vault changed so that the key it holds
// no longer opens them.
inline constexpr std::string_view kVaultNoLongerOpensText =
    "the vault changed and can no longer be opened with this key; restart the server";

// Which of the two kinds of source: the console's "get" checks each in its own order.
enum class SourceKind {
  kVault,   // the vault's items (full access, or the catalogue sealed to the agent)
  kBridge,  // the desktop application, which decides itself what it offers
};

// What a source knows of a name: how the policy judges it, and the owner's rules for it.
struct Standing {
  enum class Kind {
    kAbsent,          // no readable item has this title
    kNotShared,       // the item is not shared with agents (its `agent_allow` flag)
    kNotForAgent,     // shared, but with other agents only (its policy's list of agents)
    kClosedCategory,  // shared, but of a category the configuration closes
    kNotOffered,      // the desktop application does not offer it (or cannot be reached)
    kOpen,            // it may go to an agent
  };
  Kind kind = Kind::kAbsent;
  // The item's own rules (its payload's `agent_policy`, carried by a sealed key's catalogue); the
  // default where there is no item, and for the desktop application, which keeps no such rules.
  vault::AgentPolicy agent_policy;
  // The item's category, where there is an item (not for the desktop application's names).
  std::optional<policy::ItemCategory> category;
};

// Why a value may be handed out without asking the human.
enum class Basis {
  kAutoAllowed,  // the name is in KESTRUNE_AGENT_ALLOW or the configuration's auto_allow
  kGrant,        // a live grant of this secret to this agent
};

// A source's answer when asked for a value.
struct Release {
  enum class Kind {
    kValue,     // `value`
    kNoValue,   // nothing held for this basis (a sealed key with nothing sealed for it): as no basis
    kGone,      // the item found before no longer reads (it stopped decrypting in between)
    kCategory,  // the desktop application refused it for its category; `error` is its text
    kFailed,    // the desktop application failed to deliver it; `error` is its text
  };
  Kind kind = Kind::kNoValue;
  vault::SecretText value;
  std::string error;
  // On a grant, the one whose value this is, where the source chose it (a sealed key's values are
  // each sealed for one grant), and whether it was sealed for one hand-out.
  std::optional<policy::Grant> grant = {};
  bool sealed_once = false;
};

class SecretSource {
 public:
  virtual ~SecretSource() = default;

  virtual SourceKind kind() const = 0;

  // Called before each request: takes in what changed on disk since the last one (a vault edited
  // by its owner). An error means no request can be answered from this source until it is mended;
  // the text says why.
  virtual std::expected<void, std::string> refresh() = 0;

  // The names the snapshot's agent can see, under its configuration where it matters, or why the
  // source could not say.
  virtual std::expected<std::vector<std::string>, std::string> shared_names(const policy::PolicySnapshot& policy) = 0;

  // Of shared_names, those whose value goes only to a program "run" starts, in the same order. Only
  // the vault's items carry that rule: a desktop application has none.
  virtual std::vector<std::string> run_only_names(const policy::PolicySnapshot&) { return {}; }

  // What the source knows of `name` for the snapshot's agent, under its configuration where it
  // matters.
  virtual Standing standing(const policy::PolicySnapshot& policy, const std::string& name) = 0;

  // The value of `name` for `agent` on `basis`.
  virtual Release release(const std::string& agent, const std::string& name, Basis basis) = 0;

  // The process ends as soon as this source is let go (a console command that has answered): what
  // it holds that is no secret may be left to the system, which takes a process's memory back at
  // once, instead of being freed piece by piece. Keys and values are wiped as always. Nothing is
  // asked of the source afterwards.
  virtual void leave_to_process_end() {}
};

}  // namespace kestrune::pipeline
