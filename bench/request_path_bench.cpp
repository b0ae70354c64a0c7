// The request path beside its floors, in one run. Every figure is a ratio to T, one Argon2id key
// derivation (64 MiB, 3 passes) timed in the same run, before and after; each floor is measured in
// the same run too, so a reader sees the distance to it:
//   floors       one AEAD open of an item, one durable replace of a small file (temporary file,
//                flush, rename, folder flush), one record appended with O_APPEND and flushed;
//   append       the audit append at 5,000 and 20,000 records in a process that holds the log,
//                beside the format's floor at that size: seal the whole text, encode it, one durable
//                replace (goal: within 1.5 times);
//   get          get_secret back to back on a server whose log holds 5,000 records (goal 0.03 T);
//   load         N = 1, 2, 4, 8, 16 servers started at once on a new vault each round, one call
//                each (which on a new folder waits for the log's key), then 200 back-to-back
//                get_secret each, all servers at once: errors, records missing from `audit --json`,
//                the median, p99 and longest call, beside the floor of one call's wait, N times (open
//                the log another server wrote + one append at the format's floor) at the log's size
//                at the end of the round (goals at 16: no error, nothing missing, p99 within 1.5 and
//                the longest within 3 times the floor);
//   vault        a vault of 3 items and one of 100,000: start to the initialize answer, to the first
//                get_secret (of the last item in file order), the "get" command whole, the first
//                list_secrets after start, the server's peak memory.
// Each section runs --runs times (3 unless given); the median of the runs is shown beside each.
//
// Usage: request_path_bench <kestrune-mcp> [--runs N] [--only floors,append,get,load,vault]
//                           [--items N] (the large vault's items, default 100000)
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/log.hpp"
#include "audit/log_records.hpp"
#include "audit/sealed_log.hpp"
#include "audit/timestamp.hpp"
#include "floor_ops.hpp"
#include "json/reader.hpp"
#include "median.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault/aead.hpp"
#include "vault/base64.hpp"
#include "vault/blob.hpp"
#include "vault/item.hpp"
#include "vault/items.hpp"
#include "vault/kdf.hpp"
#include "vault/keys.hpp"
#include "vault/labels.hpp"
#include "vault/vault_file.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::median_seconds;
using bench::seconds_since;
using testing::RunningProcess;
using testing::RunOptions;

constexpr char kPassword[] = "bench-pass";
constexpr char kUser[] = "bench";
constexpr char kComputer[] = "bench";

// The value below which `share` of the values lie (0.99: the 99th percentile).
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
  return values[at];
}

double derive_key_seconds() {
  std::array<std::uint8_t, vault::kSaltSize> salt{};
  return median_seconds(
      [&] {
        platform::random_bytes(salt);
        (void)vault::derive_key("password", salt);
      },
      5);
}

long peak_memory_kib(int pid) {
#ifdef _WIN32
  (void)pid;
  return -1;
#else
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
#endif
}

// One figure over the runs: each run's value in seconds (or a plain number), shown as a ratio.
struct Figure {
  std::string what;
  std::string goal;
  std::vector<double> values;
  enum class Unit { kT, kFloor, kCount, kMiB } unit = Unit::kT;
};

class Table {
 public:
  explicit Table(std::string title) : title_(std::move(title)) {}
  Figure& figure(const std::string& what, const std::string& goal, Figure::Unit unit = Figure::Unit::kT) {
    for (Figure& f : figures_) {
      if (f.what == what) return f;
    }
    figures_.push_back(Figure{what, goal, {}, unit});
    return figures_.back();
  }
  void print(const std::vector<double>& ts) const {
    std::printf("\n%s\n", title_.c_str());
    for (const Figure& f : figures_) {
      std::vector<double> shown;
      for (std::size_t i = 0; i < f.values.size(); ++i) {
        const double t = ts.empty() ? 1 : ts[std::min(i, ts.size() - 1)];
        shown.push_back(f.unit == Figure::Unit::kT ? f.values[i] / t : f.values[i]);
      }
      const char* unit = f.unit == Figure::Unit::kT       ? "T"
                         : f.unit == Figure::Unit::kFloor ? "x floor"
                         : f.unit == Figure::Unit::kMiB   ? "MiB"
                                                          : "";
      std::printf("  %-62s %9.5f %-7s %-11s", f.what.c_str(), median(shown), unit, f.goal.c_str());
      for (double v : shown) std::printf(" %.4f", v);
      // The time itself beside a ratio to T, for the floors far below it.
      if (f.unit == Figure::Unit::kT) std::printf("   (%.3f ms)", median(f.values) * 1000);
      std::printf("\n");
    }
  }

 private:
  std::string title_;
  std::vector<Figure> figures_;
};

// --- floors --------------------------------------------------------------------------------------

struct Floors {
  double aead_open = 0;      // one item-sized payload
  double small_replace = 0;  // a file of 600 bytes
  double append_fsync = 0;   // one record line
};

Floors measure_floors(const testing::TempDir& dir) {
  Floors floors;
  const vault::SecretKey key = vault::SecretKey::random();
  const std::string payload(170, 'p');
  const auto sealed = vault::seal(key, vault::byte_view(payload), "kestrune-item-v1:id:1");
  floors.aead_open = median_seconds(
      [&] { (void)vault::open_sealed(key, sealed->nonce, sealed->ciphertext, "kestrune-item-v1:id:1"); }, 2001);
  const std::string small(600, 's');
  floors.small_replace = median_seconds([&] { (void)bench::durable_replace(dir.file("small"), small); }, 51);
  bench::AppendedFile appended(dir.file("appended"));
  const std::string line(130, 'r');
  floors.append_fsync = median_seconds([&] { (void)appended.append(line + "\n"); }, 51);
  return floors;
}

// --- the audit log -------------------------------------------------------------------------------

json::Value call_record(const std::string& agent, std::size_t n, const std::string& tool = "get_secret") {
  return audit::audit_record(agent, tool, "SECRET_" + std::to_string(n % 97), "granted");
}

// A log of `count` records of today, as agents at work leave it: under 5,000 half are list_secrets
// calls (what the trimming lets go first); at 20,000 all are counted calls of 400 agents.
std::vector<json::Value> working_log(std::size_t count) {
  std::vector<json::Value> records;
  for (std::size_t n = 0; n < count; ++n) {
    const bool counted = count > audit::kMaxAuditRecords || n % 2 == 0;
    records.push_back(call_record("agent-" + std::to_string(n % 400), n, counted ? "get_secret" : "list_secrets"));
  }
  return records;
}

// The format's floor for a log of this text: seal the whole text, encode it, one durable replace.
double format_floor_seconds(const std::string& text, const std::string& file, int runs) {
  vault::PreparedBlobKey key;
  key.key = vault::SecretKey::random();
  return median_seconds(
      [&] {
        const auto blob = vault::seal_blob_text_with(key, text);
        (void)bench::durable_replace(file, *blob);
      },
      runs);
}

// What reading a log another process wrote costs at the least: the file read, its ciphertext
// decoded, decrypted.
double open_floor_seconds(const std::string& text, const std::string& file, int runs) {
  vault::PreparedBlobKey key;
  key.key = vault::SecretKey::random();
  (void)bench::durable_replace(file, *vault::seal_blob_text_with(key, text));
  return median_seconds(
      [&] {
        const auto read = platform::read_file(file);
        const auto blob = vault::blob_from_text(*read);
        const auto ciphertext = vault::base64_decode_public(blob->ciphertext_b64);
        const auto nonce = vault::to_nonce(*vault::base64_decode_public(blob->nonce_b64));
        (void)vault::open_sealed(key.key, *nonce, *ciphertext, vault::kBlobLabel);
      },
      runs);
}

void bench_append(Table& table, const testing::TempDir& dir) {
  for (const std::size_t count : {audit::kMaxAuditRecords, audit::kMaxAuditRecordsForCounts}) {
    const std::string vault_path = dir.file("append-" + std::to_string(count) + ".json");
    audit::forget_what_the_process_holds();
    (void)audit::write_audit(vault_path, working_log(count));
    (void)audit::append_audit(vault_path, call_record("agent-0", 0));  // held from here on, as in a server
    const double append = median_seconds([&] { (void)audit::append_audit(vault_path, call_record("agent-1", 1)); }, 21);
    const std::string text = audit::log_text(audit::load_audit(vault_path));
    const double floor = format_floor_seconds(text, dir.file("floor.enc"), 21);
    const std::string n = std::to_string(count);
    table.figure("append at " + n + " records", "").values.push_back(append);
    table.figure("  the format's floor at " + n + " (seal, encode, durable replace)", "").values.push_back(floor);
    table.figure("  append / floor at " + n, "<= 1.5", Figure::Unit::kFloor).values.push_back(append / floor);
  }
}

// --- servers -------------------------------------------------------------------------------------

// A vault of `count` API-key items titled SHARED_0 to SHARED_{count-1}, all shared; `handed` is
// handed out without asking (configuration and, for "get", KESTRUNE_AGENT_ALLOW); the daily limit
// is on, so every call counts the log, and never reached.
void write_bench_vault(const testing::TempDir& dir, std::size_t count, const std::string& handed) {
  auto created = vault::create_vault(kPassword);
  created->vault.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    vault::Item item = vault::new_item("id-" + std::to_string(i), "SHARED_" + std::to_string(i));
    item.username = "agent";
    item.password = "value-" + std::to_string(i);
    item.agent_allow = true;
    (void)vault::store_item(created->vault, created->data_key, item);
  }
  (void)vault::write_vault_file(dir.file("vault.json"), created->vault);
  dir.write("vault.agent-config.json", R"({"daily_limit": 1000000, "auto_allow": [")" + handed + R"("]})");
}

RunOptions server_options(const testing::TempDir& dir, const std::string& handed) {
  RunOptions options;
  options.args = {"--vault", dir.file("vault.json")};
  options.env = {{"KESTRUNE_PASSWORD", kPassword},
                 {"USERNAME", kUser},
                 {"COMPUTERNAME", kComputer},
                 {"KESTRUNE_AGENT_ALLOW", handed}};
  options.timeout = std::chrono::seconds(600);
  return options;
}

std::string initialize_line() { return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"; }

std::string tool_call(long id, const std::string& tool, const std::string& name = "") {
  const std::string arguments = name.empty() ? "{}" : R"({"name":")" + name + R"("})";
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}";
}

bool is_value(const std::optional<std::string>& line, const std::string& value) {
  return line && line->find("\"result\"") != std::string::npos && line->find(value) != std::string::npos;
}

// Seconds until the answer to `line`, or a negative number when none came.
double timed_call(RunningProcess& server, const std::string& line, std::optional<std::string>* answer = nullptr) {
  const auto start = Clock::now();
  server.send_line(line);
  auto got = server.read_line(std::chrono::seconds(120));
  const double took = seconds_since(start);
  if (answer != nullptr) *answer = got;
  return got ? took : -1;
}

void bench_get_on_full_log(Table& table, const std::string& binary) {
  testing::TempDir dir;
  write_bench_vault(dir, 3, "SHARED_0");
  testing::ScopedEnv user("USERNAME", kUser);
  testing::ScopedEnv computer("COMPUTERNAME", kComputer);
  audit::forget_what_the_process_holds();
  (void)audit::write_audit(dir.file("vault.json"), working_log(audit::kMaxAuditRecords));
  RunningProcess server(server_options(dir, "SHARED_0"), binary);
  server.send_line(initialize_line());
  (void)server.read_line(std::chrono::seconds(60));
  (void)timed_call(server, tool_call(1, "get_secret", "SHARED_0"));
  std::vector<double> calls;
  for (long i = 0; i < 20; ++i) calls.push_back(timed_call(server, tool_call(2 + i, "get_secret", "SHARED_0")));
  server.finish();
  table.figure("get_secret back to back, log of 5,000 records", "<= 0.03 T").values.push_back(median(calls));
}

// --- the load ------------------------------------------------------------------------------------

constexpr int kLoadCalls = 200;

struct LoadRound {
  std::vector<double> calls;  // seconds
  int errors = 0;
  long missing = 0;
  double floor = 0;        // one call's wait at the least: N x (open the log + one append at the floor)
  double first_calls = 0;  // until every server answered its first call
};

// How many get_secret records of each agent `audit --json` shows.
std::map<std::string, long> recorded_calls(const std::string& binary, const testing::TempDir& dir) {
  RunOptions audit_run = server_options(dir, "");
  audit_run.args = {"audit", "--json", "--vault", dir.file("vault.json")};
  const auto shown = testing::run_binary(audit_run, binary);
  std::map<std::string, long> counts;
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) {
    const auto record = json::parse(line, json::RepeatedKeys::kReject);
    if (record && record->is_object() && record->value("tool", "") == "get_secret")
      ++counts[record->value("agent", "")];
  }
  return counts;
}

LoadRound load_round(const std::string& binary, int servers) {
  testing::TempDir dir;
  write_bench_vault(dir, 3, "SHARED_0");
  std::vector<std::unique_ptr<RunningProcess>> running;
  for (int i = 0; i < servers; ++i) {
    RunOptions options = server_options(dir, "SHARED_0");
    options.env["KESTRUNE_AGENT_NAME"] = "load-" + std::to_string(i);
    running.push_back(std::make_unique<RunningProcess>(options, binary));
  }
  for (auto& server : running) server->send_line(initialize_line());
  for (auto& server : running) (void)server->read_line(std::chrono::seconds(120));
  // One call each first, not timed with the rest: on a new folder it waits for the log's key,
  // which the start derives (the start's figures show that), not for the lock.
  LoadRound round;
  const auto first_calls = Clock::now();
  for (auto& server : running) server->send_line(tool_call(0, "get_secret", "SHARED_0"));
  for (auto& server : running) {
    const auto answer = server->read_line(std::chrono::seconds(120));
    if (!is_value(answer, "value-0") && round.errors++ == 0) {
      std::fprintf(stderr, "a first call: %s\n", answer.value_or("(nothing)").c_str());
    }
  }
  round.first_calls = seconds_since(first_calls);

  std::vector<std::vector<double>> times(servers);
  std::vector<int> errors(servers, 0);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < servers; ++i) {
    threads.emplace_back([&, i] {
      // All at once, as servers under load are.
      ready.fetch_add(1);
      while (ready.load() < servers) std::this_thread::yield();
      for (long call = 1; call <= kLoadCalls; ++call) {
        std::optional<std::string> answer;
        const double took = timed_call(*running[i], tool_call(call, "get_secret", "SHARED_0"), &answer);
        if (took < 0) {
          errors[i] += static_cast<int>(kLoadCalls - call + 1);
          return;
        }
        times[i].push_back(took);
        if (!is_value(answer, "value-0") && errors[i]++ == 0) {
          std::fprintf(stderr, "server %d, call %ld: %s\n", i, call, answer.value_or("(nothing)").c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& server : running) server->finish(std::chrono::seconds(60));
  for (int i = 0; i < servers; ++i) {
    round.calls.insert(round.calls.end(), times[i].begin(), times[i].end());
    round.errors += errors[i];
  }
  const auto recorded = recorded_calls(binary, dir);
  for (int i = 0; i < servers; ++i) {
    const auto it = recorded.find("load-" + std::to_string(i));
    round.missing += kLoadCalls + 1 - (it == recorded.end() ? 0 : it->second);
  }

  // The floor at the log's size at the end of the round.
  std::vector<json::Value> records;
  for (int i = 0; i < servers * kLoadCalls; ++i)
    records.push_back(call_record("load-" + std::to_string(i % servers), 0));
  const std::string text = audit::log_text(records);
  round.floor = servers * (open_floor_seconds(text, dir.file("floor.enc"), 11) +
                           format_floor_seconds(text, dir.file("floor.enc"), 11));
  return round;
}

void bench_load(Table& table, const std::string& binary) {
  for (const int servers : {1, 2, 4, 8, 16}) {
    const LoadRound round = load_round(binary, servers);
    const std::string n = std::to_string(servers);
    const bool goals = servers == 16;
    table.figure(n + " servers: until each answered its first call (the log's key)", "")
        .values.push_back(round.first_calls);
    table.figure(n + " servers: errors", "0", Figure::Unit::kCount).values.push_back(round.errors);
    table.figure(n + " servers: records missing", "0", Figure::Unit::kCount).values.push_back(round.missing);
    table.figure(n + " servers: median call", "").values.push_back(median(round.calls));
    table.figure(n + " servers: p99 call", "").values.push_back(percentile(round.calls, 0.99));
    table.figure(n + " servers: longest call", "").values.push_back(percentile(round.calls, 1.0));
    table.figure(n + " servers: floor of one call's wait", "").values.push_back(round.floor);
    table.figure(n + " servers: p99 / floor", goals ? "<= 1.5" : "", Figure::Unit::kFloor)
        .values.push_back(percentile(round.calls, 0.99) / round.floor);
    table.figure(n + " servers: longest / floor", goals ? "<= 3" : "", Figure::Unit::kFloor)
        .values.push_back(percentile(round.calls, 1.0) / round.floor);
  }
}

// --- the vault -----------------------------------------------------------------------------------

void bench_vault(Table& table, const std::string& binary, const testing::TempDir& dir, std::size_t items, bool large) {
  const std::string last = "SHARED_" + std::to_string(items - 1);
  const std::string size = large ? std::to_string(items) + " items" : "3 items";
  const RunOptions options = server_options(dir, last);
  long peak = 0;
  // A later start: the log and its kept key are there from the runs before.
  std::vector<double> to_initialize, to_first_get, first_list;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    RunningProcess server(options, binary);
    server.send_line(initialize_line());
    server.send_line(tool_call(1, "get_secret", last));
    (void)server.read_line(std::chrono::seconds(300));
    to_initialize.push_back(seconds_since(start));
    const auto answer = server.read_line(std::chrono::seconds(300));
    to_first_get.push_back(seconds_since(start));
    if (!is_value(answer, "value-" + std::to_string(items - 1))) {
      std::fprintf(stderr, "no value for %s: %s\n", last.c_str(), answer.value_or("(nothing)").c_str());
    }
    first_list.push_back(timed_call(server, tool_call(2, "list_secrets")));
    peak = std::max(peak, peak_memory_kib(server.pid()));
    server.finish();
  }
  RunOptions get = options;
  get.args = {"get", last, "--vault", dir.file("vault.json")};
  const double whole_get = median_seconds([&] { (void)testing::run_binary(get, binary); }, 3);
  table.figure(size + ": start, to the initialize answer", large ? "<= 1.3 T" : "")
      .values.push_back(median(to_initialize));
  table.figure(size + ": to the first get_secret (the last item)", large ? "<= 1.5 T" : "")
      .values.push_back(median(to_first_get));
  table.figure(size + ": the \"get\" command, whole", large ? "<= 1.5 T" : "").values.push_back(whole_get);
  table.figure(size + ": the first list_secrets after start", large ? "<= 0.2 T" : "")
      .values.push_back(median(first_list));
  if (peak > 0)
    table.figure(size + ": the server's peak memory", large ? "<= 150" : "", Figure::Unit::kMiB)
        .values.push_back(peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: request_path_bench <kestrune-mcp> [--runs N] [--only floors,append,get,load,vault] "
                 "[--items N]\n");
    return 2;
  }
  const std::string binary = argv[1];
  int runs = 3;
  std::size_t items = 100000;
  std::set<std::string> only;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--runs") runs = std::max(1, std::atoi(value.c_str()));
    if (option == "--items") items = std::stoul(value);
    if (option == "--only") {
      std::istringstream names(value);
      for (std::string name; std::getline(names, name, ',');) only.insert(name);
    }
  }
  const auto wanted = [&](const char* section) { return only.empty() || only.count(section) > 0; };

  std::printf("%u cores, %d runs; figures as ratios to T (one Argon2id derivation timed before and after each run)\n",
              std::thread::hardware_concurrency(), runs);
  testing::TempDir floors_dir;
  Table floors("floors"), append("the audit append (in a process that holds the log)"), get("get_secret"),
      load("the load: N servers on one new vault, 200 back-to-back get_secret each"), vaults("the vault");
  std::vector<double> ts;
  std::unique_ptr<testing::TempDir> small_vault, large_vault;
  if (wanted("vault")) {
    small_vault = std::make_unique<testing::TempDir>();
    large_vault = std::make_unique<testing::TempDir>();
    write_bench_vault(*small_vault, 3, "SHARED_2");
    write_bench_vault(*large_vault, items, "SHARED_" + std::to_string(items - 1));
  }
  for (int run = 0; run < runs; ++run) {
    const double before = derive_key_seconds();
    if (wanted("floors") || wanted("load") || wanted("append")) {
      const Floors f = measure_floors(floors_dir);
      floors.figure("one AEAD open of an item", "").values.push_back(f.aead_open);
      floors.figure("one durable replace of a 600-byte file", "").values.push_back(f.small_replace);
      floors.figure("one O_APPEND write of a record, with fsync", "").values.push_back(f.append_fsync);
    }
    if (wanted("append")) bench_append(append, floors_dir);
    if (wanted("get")) bench_get_on_full_log(get, binary);
    if (wanted("load")) bench_load(load, binary);
    if (wanted("vault")) {
      bench_vault(vaults, binary, *small_vault, 3, false);
      bench_vault(vaults, binary, *large_vault, items, true);
    }
    ts.push_back(median({before, derive_key_seconds()}));
    std::printf("run %d: T %.1f ms\n", run + 1, ts.back() * 1000);
    std::fflush(stdout);
  }
  std::printf("\nT per run:");
  for (double t : ts) std::printf(" %.1f ms", t * 1000);
  std::printf("\n%-64s %9s %-7s %-11s %s\n", "", "median", "", "goal", "runs");
  for (const Table* table : {&floors, &append, &get, &load, &vaults}) table->print(ts);
  return 0;
}
