// What the human sealed to a sealed agent key as the source of secrets: the catalogue tells the
// titles and the facts the policy judges by, and a value is handed out only when it was sealed for
// the basis the pipeline found (the live grant, or the name's standing value). A grant or an allow
// list entry with nothing sealed behind it (written by hand, or by anything that had no master
// password) is no basis at all: the request goes on to the human.
//
// Before each request it looks (one stat each) whether the sealed-values file or the agent key file
// changed, and takes in the new catalogue and values; a changed agent key file is derived again, and
// one the agent key no longer opens refuses every request until it does.
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/files_seen.hpp"
#include "pipeline/source.hpp"
#include "vault/item_index.hpp"
#include "vault/sealed_box.hpp"
#include "vault/sealed_values.hpp"

namespace kestrune::pipeline {

class SealedSource : public SecretSource {
 public:
  // Reads the sealed-values file and opens its catalogue with `key_pair`. A file without a
  // catalogue yet (nothing sealed) serves no names. Fails with the file's read or parse error, or
  // the catalogue's ("crypto: catalogue does not open ...").
  static std::expected<std::unique_ptr<SealedSource>, std::string> serve(std::string vault_path, const FilesSeen& seen,
                                                                         vault::AgentKeyPair key_pair);

  SourceKind kind() const override { return SourceKind::kVault; }
  std::expected<void, std::string> refresh() override;
  std::expected<std::vector<std::string>, std::string> shared_names(const policy::PolicySnapshot& policy) override;
  std::vector<std::string> run_only_names(const policy::PolicySnapshot& policy) override;
  Standing standing(const policy::PolicySnapshot& policy, const std::string& name) override;
  // The value sealed for `basis` (the live grant's, or the name's standing value), else kNoValue.
  Release release(const std::string& agent, const std::string& name, Basis basis) override;

 private:
  // The catalogue's summary of the item `name` titles, or null.
  const vault::ItemSummary* find(const std::string& name) const;

  // What the files held when last read.
  struct Snapshot {
    std::optional<platform::FileIdentity> agent_key_file;
    std::optional<platform::FileIdentity> sealed_values_file;
    std::optional<std::string> agent_key_text;
    vault::SealedValues sealed;
    vault::ItemIndex index;
  };

  SealedSource(std::string vault_path, vault::AgentKeyPair key_pair)
      : vault_path_(std::move(vault_path)), key_pair_(std::move(key_pair)) {}
  // The sealed-values file read and its catalogue opened with `key_pair`, into `into`.
  static std::expected<void, std::string> load(const std::string& vault_path, const vault::AgentKeyPair& key_pair,
                                               Snapshot& into);
  // The sealed entry behind `basis`, or null; on a grant, `grant` is the one it was sealed for.
  const vault::SealedValue* entry_for(const std::string& agent, const std::string& name, const std::string& item_id,
                                      Basis basis, std::optional<policy::Grant>& grant) const;

  std::string vault_path_;
  vault::AgentKeyPair key_pair_;
  Snapshot current_;
  // Why the files on disk cannot be served now; cleared once they can again.
  std::optional<std::string> broken_;
};

}  // namespace kestrune::pipeline
