// Figures for the key derivation: the time of one derive_key, and the peak memory of a process
// that opens a vault. bench/kdf_bench.sh runs both beside the reference argon2 command.
//
//   kdf_bench derive [runs]   one line: best wall-clock seconds, median wall-clock seconds and best
//                             CPU seconds (user + system) of one derive_key over `runs` (default 5)
//   kdf_bench open <vault>    opens the vault (KESTRUNE_PASSWORD / KESTRUNE_AGENT_KEY) and prints
//                             the process's peak resident memory
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vault/kdf.hpp"
#include "vault/unlock.hpp"

namespace {

using namespace kestrune;

// User plus system time of this process so far. Under load the wall clock measures the machine's
// other work too; CPU time measures only ours.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int bench_derive(int runs) {
  // The reference command's inputs, so both sides compute the same hash.
  const std::string_view salt_text = "somesaltsomesalt";
  const std::span<const std::uint8_t, vault::kSaltSize> salt(reinterpret_cast<const std::uint8_t*>(salt_text.data()),
                                                             vault::kSaltSize);
  std::vector<double> seconds;
  double best_cpu = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto key = vault::derive_key("password", salt);
    const auto end = std::chrono::steady_clock::now();
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    if (!key) {
      std::fprintf(stderr, "derive_key failed: %s\n", key.error().text().c_str());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::ranges::sort(seconds);
  std::printf("%.4f %.4f %.4f\n", seconds.front(), seconds[seconds.size() / 2], best_cpu);
  return 0;
}

int bench_open(const std::string& vault_path) {
  auto unlocked = vault::open_vault(vault_path);
  if (!unlocked) {
    std::fprintf(stderr, "open_vault failed: %s\n", unlocked.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);  // KiB on Linux
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "derive") return bench_derive(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  if (mode == "open" && argc > 2) return bench_open(argv[2]);
  std::fprintf(stderr, "usage: kdf_bench derive [runs] | kdf_bench open <vault>\n");
  return 2;
}
