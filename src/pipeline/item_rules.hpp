// The answers of a source that knows the vault's items by their summaries: the vault opened with
// full access and the catalogue sealed to the agent both ask here, so their names, refusals and
// audit results are the same by construction.
#pragma once
#include <string>
#include <vector>

#include "pipeline/source.hpp"
#include "policy/snapshot.hpp"
#include "vault/item_index.hpp"

namespace kestrune::pipeline {

// The titles list_secrets answers: those open to the snapshot's agent under its configuration,
// sorted.
std::vector<std::string> shared_names_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy);

// Of those titles, the ones whose first item with the title (the one standing_in answers for) is
// for "run" only, in the same order: one pass over the index, not a look-up per name.
std::vector<std::string> run_only_names_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy);

// What the first item titled `name` is to the snapshot's agent under its configuration (kAbsent
// when there is none), with that item's own rules.
Standing standing_in(const vault::ItemIndex& index, const policy::PolicySnapshot& policy, const std::string& name);

}  // namespace kestrune::pipeline
