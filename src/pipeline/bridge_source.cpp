/*
 * Answers each question about secrets by asking the desktop application again, with the vault path
 * as its only state. release does not consult standing, so the caller must check that first.
 */
#include "pipeline/bridge_source.hpp"

#include <algorithm>

#include "bridge/operations.hpp"

namespace kestrune::pipeline {

std::expected<std::vector<std::string>, std::string> BridgeSource::shared_names(const policy::PolicySnapshot&) {
  return bridge::bridge_list(vault_path_);
}

Standing BridgeSource::standing(const policy::PolicySnapshot& policy, const std::string& name) {
  // An unreachable bridge lists nothing, so it shows up here rather than as a bridge error.
  const auto names = shared_names(policy).value_or(std::vector<std::string>{});
  const bool offered = std::find(names.begin(), names.end(), name) != names.end();
  return {offered ? Standing::Kind::kOpen : Standing::Kind::kNotOffered, {}};
}

Release BridgeSource::release(const std::string&, const std::string& name, Basis) {
  auto value = bridge::bridge_fetch(vault_path_, name);
  if (value) return {Release::Kind::kValue, vault::SecretText::take(*value), {}};
  // The error's wording decides: a text containing "category" in lower case counts as a category
  // refusal, any other as a failed fetch.
  const bool category = value.error().find("category") != std::string::npos;
  return {category ? Release::Kind::kCategory : Release::Kind::kFailed, {}, std::move(value.error())};
}

}  // namespace kestrune::pipeline
