// sealed_bench: what a sealed agent key costs, in units of one key derivation (T) measured in the
// same run. Goals: opening with a sealed key within 5 % of a full-access key (one derivation
// each); opening one sealed value under 0.05 T; making the key pair one derivation. Then the
// server's own path, as kestrune-mcp runs it: its start (open_secret_source) with either key,
// one get_secret decision on a live grant, and one approval with the master password.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/sealed_approval.hpp"
#include "median.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/open_source.hpp"
#include "platform/files.hpp"
#include "policy/config.hpp"
#include "policy/grants.hpp"
#include "policy/pending.hpp"
#include "text/paths.hpp"
#include "vault/catalogue.hpp"
#include "vault/items.hpp"
#include "vault/kdf.hpp"
#include "vault/keys.hpp"
#include "vault/records.hpp"
#include "vault/sealed_agent_key.hpp"
#include "vault/sealed_values.hpp"
#include "vault/unlock.hpp"
#include "vault/vault_file.hpp"

namespace {

using namespace kestrune;
using bench::median_ms;

constexpr int kRuns = 5;
constexpr std::size_t kItems = 200;

int fail(const char* what) {
  std::fprintf(stderr, "sealed_bench: %s failed\n", what);
  return 1;
}

// The medians of `a` and `b` called in turns, so that a change in the machine's load weighs on both
// alike.
std::pair<double, double> in_turns(const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> a_times;
  std::vector<double> b_times;
  for (int i = 0; i < 2 * kRuns + 1; ++i) {
    a_times.push_back(median_ms(a, 1));
    b_times.push_back(median_ms(b, 1));
  }
  std::ranges::sort(a_times);
  std::ranges::sort(b_times);
  return {a_times[kRuns], b_times[kRuns]};
}

}  // namespace

int main() {
  std::string folder = (std::filesystem::temp_directory_path() / "kestrune-sealed-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string full = folder + "/full.json";
  const std::string sealed_path = folder + "/sealed.json";

  // One vault of kItems items, twice: with a full-access agent key and with a sealed one.
  auto created = vault::create_vault("bench-pass");
  if (!created) return fail("create_vault");
  for (std::size_t i = 0; i < kItems; ++i) {
    vault::Item item = vault::new_item("id-" + std::to_string(i), "secret-" + std::to_string(i));
    item.password = "value-" + std::to_string(i);
    item.agent_allow = i % 2 == 0;
    if (!vault::store_item(created->vault, created->data_key, item)) return fail("store_item");
  }
  for (const std::string& path : {full, sealed_path}) {
    if (!vault::write_vault_file(path, created->vault)) return fail("write_vault_file");
  }
  auto wrap = vault::wrap_with_secret("agent-key", created->data_key);
  if (!wrap) return fail("wrap_with_secret");
  (void)platform::write_file_atomic(
      text::companion_path(full, vault::kAgentKeyFileName),
      vault::agent_key_file_to_text(vault::AgentKeyFile{wrap->salt_b64, wrap->wrapped_dek}));
  auto sealed_key = vault::create_sealed_agent_key("agent-key");
  if (!sealed_key) return fail("create_sealed_agent_key");
  (void)platform::write_file_atomic(text::companion_path(sealed_path, vault::kAgentKeyFileName),
                                    vault::agent_key_file_to_text(sealed_key->file));
  const vault::AgentKeyPair& pair = sealed_key->key_pair;
  ::unsetenv("KESTRUNE_PASSWORD");
  ::setenv("KESTRUNE_AGENT_KEY", "agent-key", 1);

  const std::array<std::uint8_t, vault::kSaltSize> salt{};
  const double derive = median_ms([&] { (void)vault::derive_key("agent-key", salt); });
  const std::uint64_t before = vault::derivations_run();
  const double key_pair = median_ms([&] { (void)vault::derive_agent_key_pair("agent-key", salt); });
  const double per_pair = static_cast<double>(vault::derivations_run() - before) / kRuns;
  const auto [open_full, open_sealed] =
      in_turns([&] { (void)vault::open_vault_access(full); }, [&] { (void)vault::open_vault_access(sealed_path); });

  vault::SealedValues values;
  const double seal_catalogue = median_ms([&] { (void)vault::replace_catalogue(values, pair.public_key, *created); });
  const double open_catalogue = median_ms([&] { (void)vault::open_catalogue(pair, values); });
  const auto item = vault::find_item_by_title(*created, "secret-0");
  for (std::size_t i = 0; i < kItems; ++i)
    (void)vault::add_grant_value(values, pair.public_key, *item, "agent-" + std::to_string(i), 4102444800);
  const vault::SealedValue* entry = vault::find_grant_value(values, "agent-7", "secret-0", "id-0", 4102444800);
  if (entry == nullptr || !vault::open_value(pair, *entry)) return fail("open_value");
  const double open_value = median_ms([&] { (void)vault::open_value(pair, *entry); }, 50);
  const double add_value =
      median_ms([&] { (void)vault::add_grant_value(values, pair.public_key, *item, "agent-x", 4102444800); }, 50);
  const double write_file = median_ms([&] { (void)vault::write_sealed_values(sealed_path, values); });
  const double read_file = median_ms([&] { (void)vault::read_sealed_values(sealed_path); }, 21);
  vault::SealedValues copy = values;
  const vault::AgentKeyPair other = *vault::derive_agent_key_pair("other", salt);
  const double drop_all = median_ms([&] {
    copy = values;
    (void)vault::drop_values_not_sealed_to(copy, other, 0);
  });

  // The server's path. No daily limit, so the decision reads no audit log; the parent check is off.
  policy::AgentConfig no_limit;
  no_limit.daily_limit = 0;
  for (const std::string& path : {full, sealed_path}) {
    if (!policy::save_config(path, no_limit)) return fail("save_config");
  }
  const auto [start_full, start_sealed] = in_turns([&] { (void)pipeline::open_secret_source(full); },
                                                   [&] { (void)pipeline::open_secret_source(sealed_path); });

  // A live grant of secret-0 to "bench", approved as the human does: the password's derivation and
  // the sealing of one value under the lock.
  vault::SealedValues catalogue_only;
  if (!vault::replace_catalogue(catalogue_only, pair.public_key, *created)) return fail("replace_catalogue");
  if (!vault::write_sealed_values(sealed_path, catalogue_only)) return fail("write_sealed_values");
  ::setenv("KESTRUNE_AGENT_NAME", "bench", 1);
  ::setenv("KESTRUNE_PASSWORD", "bench-pass", 1);
  std::uint64_t approve_derivations = 0;
  const double approve = median_ms([&] {
    const std::uint64_t counted = vault::derivations_run();
    auto id = policy::create_request(sealed_path, "bench", "secret-0");
    auto sealer = cli::GrantSealer::prepare(sealed_path, "no password");
    if (!id || !sealer || !*sealer) return;
    const cli::GrantSealer& held = **sealer;
    (void)policy::approve_request(
        sealed_path, *id, nullptr,
        [&](const policy::PendingRequest& r, const policy::Grant& g) { return held.seal(sealed_path, r, g); });
    approve_derivations = vault::derivations_run() - counted;
  });
  ::unsetenv("KESTRUNE_PASSWORD");
  auto source = pipeline::open_secret_source(sealed_path);
  if (!source) return fail("open_secret_source");
  const auto decided = pipeline::decide_secret_request(**source, sealed_path, "bench", "secret-0");
  if (!decided || decided->outcome != policy::Outcome::kGranted) return fail("get_secret on a live grant");
  const double get_on_grant = median_ms(
      [&] {
        (void)(*source)->refresh();
        (void)pipeline::decide_secret_request(**source, sealed_path, "bench", "secret-0");
      },
      21);
  // The whole request as the server answers it, its audit record included (the log's key is
  // derived at the first record and kept).
  (void)pipeline::request_secret(**source, sealed_path, "get_secret", "bench", "secret-0");
  const double get_recorded =
      median_ms([&] { (void)pipeline::request_secret(**source, sealed_path, "get_secret", "bench", "secret-0"); }, 21);

  const std::size_t count = values.values.size();
  const auto line = [&](const std::string& what, double ms, const char* note = "") {
    std::printf("%-50s: %9.3f ms = %8.5f T%s\n", what.c_str(), ms, ms / derive, note);
  };
  line("derive_key (T)", derive);
  line("derive_agent_key_pair (" + std::to_string(per_pair).substr(0, 4) + " derivations each)", key_pair,
       " (goal: 1 derivation)");
  line("open_vault_access, full-access agent key", open_full);
  line("open_vault_access, sealed agent key", open_sealed);
  std::printf("  sealed against full access: %+.1f %% (goal: within 5 %%)\n",
              100.0 * (open_sealed - open_full) / open_full);
  line("seal the catalogue of " + std::to_string(kItems) + " items", seal_catalogue);
  line("open the catalogue of " + std::to_string(kItems) + " items", open_catalogue);
  line("open one sealed value", open_value, " (goal < 0.05 T)");
  line("seal one grant's value", add_value);
  line("read the file (" + std::to_string(count) + " values)", read_file);
  line("write the file (" + std::to_string(count) + " values, flushed to disk)", write_file);
  line("drop " + std::to_string(count) + " values sealed to an old key", drop_all);
  line("server start, full-access agent key", start_full);
  line("server start, sealed agent key", start_sealed);
  std::printf("  sealed against full access: %+.1f %% (goal: within 5 %%)\n",
              100.0 * (start_sealed - start_full) / start_full);
  line("get_secret decision on a live grant (sealed key)", get_on_grant, " (goal < 0.05 T; no audit record)");
  line("get_secret on a live grant with its audit record", get_recorded, " (goal < 0.05 T)");
  line("approve with the password (" + std::to_string(approve_derivations) + " derivations)", approve,
       " (goal: 1 derivation)");

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
