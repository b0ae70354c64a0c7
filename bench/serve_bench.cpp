// Request-path figures of the server and of the "get" command, each as a ratio to T, the time of one
// derive_key measured in the same run, with the goals beside them:
//   - the first start on a new folder (no log, no kept key: the log's key is derived after the
//     vault's, never beside it): to initialize, to a get_secret sent at once (which waits for the
//     log's key), and a get_secret sent once the log's key is ready; the start's peak memory;
//   - a later start: to initialize, and to a get_secret sent at once; its peak memory;
//   - a later start on a folder whose audit log is 18 MiB of junk: to a get_secret sent at once;
//   - get_secret requests a second apart, and 10 back to back;
//   - list_secrets requests a second apart;
//   - the server and the "get" command taking turns on one log: each server get_secret after a
//     "get" wrote the log, and each whole "get";
//   - once the log is full (5000 records), without goals: get_secret back to back, and the "get"
//     command alone, whole process.
// Each figure is the median over its calls; the whole is run several times and the median of the
// runs' ratios is shown beside each run's.
// Then, once, a get_secret that waits for the human (also in milliseconds, its goals being in
// seconds): from "kestrune-mcp approve" exiting to the answer line, over 20 requests, and the
// server's processor time during one wait in which nothing happens.
//
// Usage: serve_bench <path to kestrune-mcp> [items...] [--idle SECONDS] [--waiting-only]
//        (default item counts: 3 10000; --idle: the quiet wait, default 60 s; --waiting-only:
//        only the waiting get_secret)
//        KESTRUNE_BENCH_RUNS=n sets the number of runs (default 3).
// It takes about a minute per run and vault size, and the quiet wait's length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/log.hpp"
#include "median.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "run_binary.hpp"
#include "temp_dir.hpp"
#include "test_os.hpp"
#include "vault/blob.hpp"
#include "vault/items.hpp"
#include "vault/kdf.hpp"
#include "vault/keys.hpp"
#include "vault/vault_file.hpp"

namespace {

using namespace kestrune;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::seconds_since;
using testing::RunningProcess;
using testing::RunOptions;

constexpr char kPassword[] = "bench-pass";
constexpr char kShared[] = "SHARED_0";

// Five timed derivations.
std::vector<double> derive_key_seconds() {
  std::vector<double> runs;
  std::array<std::uint8_t, vault::kSaltSize> salt{};
  for (int i = 0; i < 5; ++i) {
    platform::random_bytes(salt);
    const auto start = Clock::now();
    (void)vault::derive_key("password", salt);
    runs.push_back(seconds_since(start));
  }
  return runs;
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

// 5000 list_secrets records of today in the log, sealed as the server's key material would be.
void write_full_log(const testing::TempDir& dir) {
  testing::set_env("USERNAME", "bench");
  testing::set_env("COMPUTERNAME", "bench");
  const json::Value record = audit::audit_record("other-agent", "list_secrets", "-", "granted");
  if (!audit::write_audit(dir.file("vault.json"), std::vector<json::Value>(audit::kMaxAuditRecords, record))) {
    std::fprintf(stderr, "cannot write the full log\n");
  }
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

struct Figure {
  const char* what;
  const char* goal;
  std::vector<double> ratios;  // one per run; seconds until the run's T is known
};

// An 18 MiB log of junk in the shape of a sealed log: what once cost a first request 16-18 s.
void write_junk_log(const testing::TempDir& dir) {
  std::string junk(18u << 20, 'A');
  std::array<std::uint8_t, 4096> noise{};
  platform::random_bytes(noise);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = kAlphabet[(noise[i % noise.size()] + i / noise.size()) % 64];
  dir.write("vault.agents-audit.enc", "{\"format\": \"" + std::string(vault::kBlobFormat) +
                                          R"(", "salt_b64": "AAAAAAAAAAAAAAAAAAAAAA==", )"
                                          R"("nonce_b64": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "ciphertext_b64": ")" +
                                          junk + "\"}\n");
}

struct Peaks {
  long first_start_kib = 0;
  long later_start_kib = 0;
  long server_kib = 0;
};

// Times the server's and the command's calls on one vault, in seconds, appended to `figures` in a
// fixed order (the first run creates them). `t` is a recent derivation's time, for pauses.
void bench_once(const std::string& binary, std::size_t items, double t, std::vector<Figure>& figures, Peaks& peaks) {
  testing::TempDir dir;
  write_bench_vault(dir, items);
  std::size_t next = 0;
  const auto report = [&](const char* what, const char* goal, double seconds) {
    if (figures.size() <= next) figures.push_back(Figure{what, goal, {}});
    figures[next++].ratios.push_back(seconds);
  };

  // The first start on this folder: nothing beside the vault yet.
  {
    const auto start = Clock::now();
    RunningProcess server(server_options(dir), binary);
    server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    server.send_line(tool_call(2, "get_secret", kShared));
    server.read_line(std::chrono::seconds(60));
    report("first start on a new folder: to the initialize answer", "<= 1.1 T", seconds_since(start));
    server.read_line(std::chrono::seconds(60));
    report("first start: to a get_secret sent at once", "", seconds_since(start));
    peaks.first_start_kib = std::max(peaks.first_start_kib, peak_memory_kib(server.pid()));
    server.finish();
  }
  // The same first start on a new folder, with the get_secret sent once the log's key is ready.
  {
    testing::TempDir fresh;
    write_bench_vault(fresh, items);
    RunningProcess server(server_options(fresh), binary);
    server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    server.read_line(std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * t));
    report("first start: a get_secret sent 2 T after initialize", "<= 0.05 T",
           timed_request(server, tool_call(2, "get_secret", kShared)));
    server.finish();
  }

  // A log and its kept key are there now, as in daily use.
  std::vector<double> to_initialize, to_first_get;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    RunningProcess server(server_options(dir), binary);
    server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    server.send_line(tool_call(2, "get_secret", kShared));
    server.read_line(std::chrono::seconds(60));
    to_initialize.push_back(seconds_since(start));
    server.read_line(std::chrono::seconds(60));
    to_first_get.push_back(seconds_since(start));
    peaks.later_start_kib = std::max(peaks.later_start_kib, peak_memory_kib(server.pid()));
    server.finish();
  }
  report("later start: to the initialize answer", "<= 1.1 T", median(to_initialize));
  report("later start: to the first get_secret answer", "<= 1.1 T", median(to_first_get));

  // An 18 MiB junk log: moved aside without being read; the kept key starts the new log.
  {
    testing::TempDir junk_folder;
    write_bench_vault(junk_folder, items);
    {
      RunningProcess server(server_options(junk_folder), binary);
      server.send_line(tool_call(1, "get_secret", kShared));
      server.read_line(std::chrono::seconds(60));
      server.finish();
    }
    write_junk_log(junk_folder);
    const auto start = Clock::now();
    RunningProcess server(server_options(junk_folder), binary);
    server.send_line(tool_call(1, "get_secret", kShared));
    if (!server.read_line(std::chrono::seconds(120))) std::fprintf(stderr, "no answer with the junk log\n");
    report("later start, 18 MiB junk log: to a get_secret sent at once", "<= 1.1 T", seconds_since(start));
    server.finish();
  }

  RunningProcess server(server_options(dir), binary);
  int id = 1;
  server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  server.read_line(std::chrono::seconds(60));
  (void)timed_request(server, tool_call(++id, "get_secret", kShared));

  std::vector<double> spaced_get, spaced_list, back_to_back;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spaced_get.push_back(timed_request(server, tool_call(++id, "get_secret", kShared)));
  }
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    spaced_list.push_back(timed_request(server, tool_call(++id, "list_secrets")));
  }
  for (int i = 0; i < 10; ++i) back_to_back.push_back(timed_request(server, tool_call(++id, "get_secret", kShared)));
  report("get_secret, a second apart (median)", "<= 0.05 T", median(spaced_get));
  report("get_secret, 10 back to back (median per call)", "<= 0.05 T", median(back_to_back));
  report("list_secrets, a second apart (median)", items > 3 ? "<= 0.4 T" : "<= 0.05 T", median(spaced_list));

  RunOptions command = server_options(dir);
  command.args = {"get", kShared, "--vault", dir.file("vault.json")};
  std::vector<double> server_after_command, command_in_turn;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    testing::run_binary(command);
    command_in_turn.push_back(seconds_since(start));
    server_after_command.push_back(timed_request(server, tool_call(++id, "get_secret", kShared)));
  }

  // A log used for a while is full: 5000 records to read, count, seal and write on every call.
  write_full_log(dir);
  (void)timed_request(server, tool_call(++id, "get_secret", kShared));  // a log sealed by another hand: derived once
  std::vector<double> full_log;
  for (int i = 0; i < 10; ++i) full_log.push_back(timed_request(server, tool_call(++id, "get_secret", kShared)));
  peaks.server_kib = std::max(peaks.server_kib, peak_memory_kib(server.pid()));
  server.finish();
  report("get_secret, 10 back to back on a full log", "", median(full_log));
  report("taking turns: server get_secret after a \"get\"", "<= 0.05 T", median(server_after_command));
  report("taking turns: the \"get\" after a server call", "<= 1.3 T", median(command_in_turn));

  std::vector<double> commands;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    testing::run_binary(command);
    commands.push_back(seconds_since(start));
  }
  report("the \"get\" command alone on the full log", "", median(commands));
}

// The process's processor time (user and system) in seconds, both ways /proc tells it: the sum
// of its threads' run times (nanoseconds, but a thread that ended is gone from it) and its ticks
// (which keep ended threads, in steps of a tick).
struct ProcessorTime {
  double threads = 0;
  double ticks = 0;
};

ProcessorTime processor_time(int pid) {
  ProcessorTime time;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(folder + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) time.threads += nanoseconds / 1e9;
  }
  std::ifstream stat_file(folder + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The fields after the name, which is in parentheses and may hold spaces: the first of them is
  // the 3rd field of all, utime and stime are the 14th and 15th.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return time;
  std::istringstream after_name(stat.substr(name_end + 1));
  const std::vector<std::string> fields{std::istream_iterator<std::string>(after_name),
                                        std::istream_iterator<std::string>()};
  if (fields.size() > 12)
    time.ticks = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return time;
}

// What the server used between `before` and `after`; the larger of the two ways, so that neither
// a thread that ended nor a tick's rounding makes it look cheaper.
double processor_seconds_between(const ProcessorTime& before, const ProcessorTime& after) {
  return std::max(after.threads - before.threads, after.ticks - before.ticks);
}

constexpr int kApproveRuns = 20;

// A get_secret for `name` that waits up to `wait_seconds` for the human, with a progress token so
// that the server says at once that it waits (the hosts that wait long send one).
std::string waiting_get_secret(int id, const std::string& name, int wait_seconds) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"get_secret","arguments":{"name":")" + name +
         R"(","wait_seconds":)" + std::to_string(wait_seconds) + R"(},"_meta":{"progressToken":)" + std::to_string(id) +
         "}}}";
}

// The request id the server's first progress notification names: once it is sent, the request
// is queued and the call waits. Empty when the line is something else.
std::string waited_request_id(const std::optional<std::string>& line) {
  constexpr std::string_view kWaiting = "waiting for approval of ";
  const std::size_t start = line ? line->find(kWaiting) : std::string::npos;
  if (start == std::string::npos || line->find("notifications/progress") == std::string::npos) return {};
  const std::size_t id_start = start + kWaiting.size();
  const std::size_t end = line->find(':', id_start);
  return end == std::string::npos ? std::string() : line->substr(id_start, end - id_start);
}

struct WaitingFigures {
  std::vector<double> approve_to_answer;  // seconds, one per request
  double quiet_processor = -1;            // seconds; negative when the wait did not start
};

// One server on a vault whose items 1 to kApproveRuns + 1 each need the human: kApproveRuns
// requests answered by "kestrune-mcp approve" as the human runs it, then one that waits
// `idle_seconds` with nothing happening.
WaitingFigures bench_waiting(const std::string& binary, int idle_seconds) {
  testing::TempDir dir;
  write_bench_vault(dir, kApproveRuns + 2);
  WaitingFigures figures;
  RunningProcess server(server_options(dir), binary);
  server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  server.read_line(std::chrono::seconds(60));
  RunOptions approve = server_options(dir);
  for (int i = 1; i <= kApproveRuns; ++i) {
    const std::string name = "SHARED_" + std::to_string(i);
    server.send_line(waiting_get_secret(i, name, 60));
    const std::string request = waited_request_id(server.read_line(std::chrono::seconds(60)));
    if (request.empty()) {
      std::fprintf(stderr, "the get_secret for %s did not wait\n", name.c_str());
      return figures;
    }
    approve.args = {"approve", request, "--vault", dir.file("vault.json")};
    // The human on a thread of their own, so that the answer is seen the moment it comes: one that
    // comes before approve has exited counts as negative.
    testing::RunResult approved;
    Clock::time_point exited;
    std::thread human([&] {
      approved = testing::run_binary(approve, binary);
      exited = Clock::now();
    });
    const auto answer = server.read_line(std::chrono::seconds(60));
    const auto answered = Clock::now();
    human.join();
    figures.approve_to_answer.push_back(std::chrono::duration<double>(answered - exited).count());
    if (approved.status != 0) std::fprintf(stderr, "approve %s: %s", request.c_str(), approved.err.c_str());
    if (!answer || answer->find("value-" + std::to_string(i)) == std::string::npos) {
      std::fprintf(stderr, "no value after approving %s: %s\n", request.c_str(), answer.value_or("(nothing)").c_str());
    }
  }

  const int quiet = kApproveRuns + 1;
  server.send_line(waiting_get_secret(quiet, "SHARED_" + std::to_string(quiet), std::min(idle_seconds + 30, 600)));
  if (waited_request_id(server.read_line(std::chrono::seconds(60))).empty()) {
    std::fprintf(stderr, "the quiet get_secret did not wait\n");
    return figures;
  }
  const ProcessorTime before = processor_time(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  figures.quiet_processor = processor_seconds_between(before, processor_time(server.pid()));
  if (server.exited_within(std::chrono::milliseconds(0))) std::fprintf(stderr, "the server ended during the wait\n");
  server.finish();
  return figures;
}

void print_waiting(const std::string& binary, int idle_seconds) {
  std::vector<double> derivations = derive_key_seconds();
  const WaitingFigures figures = bench_waiting(binary, idle_seconds);
  for (double after : derive_key_seconds()) derivations.push_back(after);
  const double t = median(derivations);
  std::printf("\nwaiting get_secret, %u cores, vault of %d items; T %.0f ms, one derive_key timed before and after\n",
              std::thread::hardware_concurrency(), kApproveRuns + 2, t * 1000);
  std::printf("  %-50s %9s %11s   %-10s\n", "", "median", "", "goal");
  const auto row = [&](const std::string& what, double seconds, const char* goal) {
    std::printf("  %-50s %7.4f T %8.3f ms   %-10s", what.c_str(), seconds / t, seconds * 1000, goal);
  };
  if (!figures.approve_to_answer.empty()) {
    row("approve's exit to the answer line (" + std::to_string(figures.approve_to_answer.size()) + " runs)",
        median(figures.approve_to_answer), "<= 100 ms");
    std::vector<double> sorted = figures.approve_to_answer;
    std::sort(sorted.begin(), sorted.end());
    std::printf(" min %.3f ms, max %.3f ms (negative: answered before approve exited)\n", sorted.front() * 1000,
                sorted.back() * 1000);
  }
  if (figures.quiet_processor >= 0) {
    row("server processor time in a " + std::to_string(idle_seconds) + " s wait", figures.quiet_processor, "<= 10 ms");
    std::printf(" (progress every 10 s)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serve_bench <kestrune-mcp> [item counts...] [--idle SECONDS] [--waiting-only]\n");
    return 2;
  }
  std::vector<std::size_t> sizes;
  int idle_seconds = 60;
  bool waiting_only = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--waiting-only") {
      waiting_only = true;
    } else if (arg == "--idle" && i + 1 < argc) {
      idle_seconds = std::clamp(std::atoi(argv[++i]), 1, 570);
    } else {
      sizes.push_back(std::stoul(arg));
    }
  }
  if (waiting_only) {
    sizes.clear();
  } else if (sizes.empty()) {
    sizes = {3, 10000};
  }
  const char* runs_text = std::getenv("KESTRUNE_BENCH_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 3;

  if (!sizes.empty()) {
    std::printf("%u cores, %d runs; each figure as a ratio to T, one derive_key measured in the same run\n",
                std::thread::hardware_concurrency(), runs);
  }
  for (std::size_t items : sizes) {
    std::vector<Figure> figures;
    std::vector<double> ts;
    Peaks peaks;
    for (int run = 0; run < runs; ++run) {
      // T is timed before and after the run, the median of both: a machine whose speed drifts
      // during the run (a shared host, a clock that steps) then skews every figure less.
      std::vector<double> derivations = derive_key_seconds();
      bench_once(argv[1], items, median(derivations), figures, peaks);
      for (double after : derive_key_seconds()) derivations.push_back(after);
      ts.push_back(median(derivations));
      for (Figure& figure : figures) figure.ratios.back() /= ts.back();
    }
    std::printf("\nvault of %zu items; T per run:", items);
    for (double t : ts) std::printf(" %.0f ms", t * 1000);
    std::printf("\n  %-50s %8s   %-9s  runs\n", "", "median", "goal");
    for (const Figure& figure : figures) {
      std::printf("  %-50s %6.3f T   %-9s ", figure.what, median(figure.ratios), figure.goal);
      for (double ratio : figure.ratios) std::printf(" %.3f", ratio);
      std::printf("\n");
    }
    std::printf("  %-50s %6.1f MiB goal <= 80 MiB\n", "peak memory, first start on a new folder",
                peaks.first_start_kib / 1024.0);
    std::printf("  %-50s %6.1f MiB goal <= 80 MiB\n", "peak memory, a later start", peaks.later_start_kib / 1024.0);
    std::printf("  %-50s %6.1f MiB goal <= 150 MiB\n", "peak memory of the server", peaks.server_kib / 1024.0);
  }
  print_waiting(argv[1], idle_seconds);
  return 0;
}
