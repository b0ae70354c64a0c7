// Request-path figures of the server and of the "get" command, each beside T, the time of one
// derive_key measured in the same run, and the cost the plain design would have (every audited
// call opening and resealing the log: about 3 T for get_secret, 2 T for list_secrets).
//
// Usage: serve_bench <path to kestrune-mcp> [items...]   (default item counts: 3 10000)
// It prints one table per vault size. It takes about a minute per vault size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "vault/kdf.hpp"
#include "vault/keys.hpp"
#include "vault/items.hpp"
#include "vault/vault_file.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;
using testing::RunningProcess;
using testing::RunOptions;

constexpr char kPassword[] = "bench-pass";
constexpr char kShared[] = "SHARED_0";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double derive_key_seconds() {
  std::vector<double> runs;
  std::array<std::uint8_t, vault::kSaltSize> salt{};
  for (int i = 0; i < 5; ++i) {
    platform::random_bytes(salt);
    const auto start = Clock::now();
    (void)vault::derive_key("password", salt);
    runs.push_back(seconds_since(start));
  }
  return median(runs);
}

// A vault of `count` API-key items, all shared; the first is auto-allowed so get_secret hands it out.
void write_bench_vault(const testing::TempDir& dir, std::size_t count) {
  auto created = vault::create_vault(kPassword);
  for (std::size_t i = 0; i < count; ++i) {
    vault::Item item = vault::new_item("id-" + std::to_string(i), "SHARED_" + std::to_string(i));
    item.username = "agent";
    item.password = "value-" + std::to_string(i);
    item.agent_allow = true;
    (void)vault::store_item(created->vault, created->data_key, item);
  }
  (void)vault::write_vault_file(dir.file("vault.json"), created->vault);
  // The daily limit stays on (so every call reads the log) but never refuses.
  dir.write("vault.agent-config.json",
            std::string(R"({"daily_limit": 1000000, "auto_allow": [")") + kShared + R"("]})");
}

RunOptions server_options(const testing::TempDir& dir) {
  RunOptions options;
  options.args = {"--vault", dir.file("vault.json")};
  options.env = {{"KESTRUNE_PASSWORD", kPassword}, {"USERNAME", "bench"}, {"COMPUTERNAME", "bench"}};
  return options;
}

std::string tool_call(int id, const std::string& tool, const std::string& name = "") {
  std::string arguments = name.empty() ? "{}" : R"({"name":")" + name + R"("})";
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}";
}

double timed_request(RunningProcess& server, const std::string& line) {
  const auto start = Clock::now();
  server.send_line(line);
  if (!server.read_line(std::chrono::seconds(60))) std::fprintf(stderr, "no answer to %s\n", line.c_str());
  return seconds_since(start);
}

long peak_memory_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void row(const char* what, double seconds, double t, const char* goal, const char* design) {
  std::printf("  %-46s %9.1f ms  %6.3f T   goal %-8s plain design %s\n", what, seconds * 1000, seconds / t, goal, design);
}

void bench_vault(const std::string& binary, std::size_t items, double t) {
  testing::TempDir dir;
  write_bench_vault(dir, items);
  std::printf("\nvault of %zu items\n", items);

  std::vector<double> starts;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    RunningProcess server(server_options(dir), binary);
    server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    server.read_line(std::chrono::seconds(60));
    starts.push_back(seconds_since(start));
    server.finish();
  }
  row("server start to the first initialize answer", median(starts), t, "<= 1.2 T", "~1 T");

  RunningProcess server(server_options(dir), binary);
  int id = 1;
  server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  server.read_line(std::chrono::seconds(60));

  std::vector<double> spaced_get, spaced_list, back_to_back;
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spaced_get.push_back(timed_request(server, tool_call(++id, "get_secret", kShared)));
  }
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spaced_list.push_back(timed_request(server, tool_call(++id, "list_secrets")));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int i = 0; i < 50; ++i) back_to_back.push_back(timed_request(server, tool_call(++id, "get_secret", kShared)));
  const long peak = peak_memory_kib(server.pid());
  server.finish();

  row("get_secret, requests a second apart (median)", median(spaced_get), t, "<= 0.05 T", "~3 T");
  row("get_secret, 50 back to back (median)", median(back_to_back), t, "<= 1.2 T", "~3 T");
  row("list_secrets, requests a second apart (median)", median(spaced_list), t,
      items > 3 ? "<= 0.4 T" : "<= 0.05 T", "~2 T");

  std::vector<double> commands;
  for (int i = 0; i < 5; ++i) {
    RunOptions options = server_options(dir);
    options.args = {"get", kShared, "--vault", dir.file("vault.json")};
    const auto start = Clock::now();
    testing::run_binary(options);
    commands.push_back(seconds_since(start));
  }
  row("the \"get\" command, whole process (median)", median(commands), t, "<= 2.2 T", "~3 T");
  std::printf("  %-46s %9.1f MiB            goal <= 150 MiB\n", "peak memory of the server", peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serve_bench <kestrune-mcp> [item counts...]\n");
    return 2;
  }
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {3, 10000};

  const double t = derive_key_seconds();
  std::printf("T = one derive_key = %.1f ms (median of 5), %u cores\n", t * 1000, std::thread::hardware_concurrency());
  for (std::size_t items : sizes) bench_vault(argv[1], items, t);
  return 0;
}
