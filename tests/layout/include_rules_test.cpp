// The rooms of src/ and the arrows between them, as ARCHITECTURE.md draws them: a file includes
// only files of its own room and of the rooms below it, and no two units (a header and its
// implementation beside it) include each other, directly or around a circle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Each room with the rooms its files may include besides its own. The arrows point one way:
// main -> confine -> cli, mcp -> pipeline -> policy -> audit -> vault -> json -> platform -> text,
// with bridge beside vault; confine serves its room with the server's loop and runs run's grammar,
// so it sits above both; the Windows approver (a program of its own) puts the console's dialog loop
// in a window, above cli; keeper uses policy and below; nothing uses keeper or the approver; cli
// and mcp never include each other.
const std::map<std::string, std::set<std::string>>& may_include() {
  static const std::set<std::string> below_json{"platform", "text"};
  static const auto with = [](std::set<std::string> rooms, std::initializer_list<std::string> more) {
    rooms.insert(more);
    return rooms;
  };
  static const std::set<std::string> below_vault = with(below_json, {"json"});
  static const std::set<std::string> below_audit = with(below_vault, {"vault"});
  static const std::set<std::string> below_policy = with(below_audit, {"audit", "bridge"});
  static const std::set<std::string> below_pipeline = with(below_policy, {"policy"});
  static const std::set<std::string> below_commands = with(below_pipeline, {"pipeline"});
  static const std::map<std::string, std::set<std::string>> rooms{
      {"text", {}},
      {"platform", {"text"}},
      {"json", below_json},
      {"vault", below_vault},
      {"bridge", below_vault},
      {"audit", below_audit},
      {"policy", below_policy},
      {"pipeline", below_pipeline},
      {"mcp", below_commands},
      {"cli", below_commands},
      {"confine", with(below_commands, {"cli", "mcp"})},
      {"keeper", below_pipeline},
      {"approver", with(below_commands, {"cli"})},
      {"main", with(below_commands, {"cli", "mcp", "confine"})},
  };
  return rooms;
}

// Headers the build writes: included by their bare name, found in no room.
const std::set<std::string> kGeneratedHeaders{"kestrune_version.hpp"};

// "audit/log.cpp" -> "audit"; the entry point "main.cpp" is the room "main".
std::string room_of(const std::string& file) {
  const auto slash = file.find('/');
  return slash == std::string::npos ? "main" : file.substr(0, slash);
}

// A header and the implementation beside it are one unit: "audit/log.hpp", "audit/log.cpp" ->
// "audit/log". (A seam's implementations in platform/posix/ and platform/windows/ are units of
// their own, beneath the header they implement.)
std::string unit_of(const std::string& file) { return fs::path(file).replace_extension().generic_string(); }

// The quoted includes of every source file under `src`, by file (paths relative to `src`).
std::map<std::string, std::vector<std::string>> includes_under(const fs::path& src) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".hpp" && extension != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    std::ifstream in(entry.path());
    std::vector<std::string>& included = found[file];
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, include)) included.push_back(match[1]);
    }
  }
  return found;
}

// One line per include that breaks the rules, and one per circle of units that include each
// other; empty when the tree keeps them.
std::vector<std::string> include_problems(const fs::path& src) {
  const auto includes = includes_under(src);
  std::vector<std::string> problems;
  std::map<std::string, std::set<std::string>> uses;  // unit -> the units it includes
  for (const auto& [file, included] : includes) {
    const std::string room = room_of(file);
    const auto rule = may_include().find(room);
    if (rule == may_include().end()) {
      problems.push_back(file + ": the room " + room + " has no arrows yet");
      continue;
    }
    for (const std::string& header : included) {
      if (kGeneratedHeaders.contains(header)) continue;
      if (!fs::exists(src / header)) {
        problems.push_back(file + " includes " + header + ", which is no file of src/");
        continue;
      }
      const std::string to = room_of(header);
      if (to != room && !rule->second.contains(to)) {
        problems.push_back(file + " includes " + header + ": " + room + " may not include " + to);
      }
      if (unit_of(header) != unit_of(file)) uses[unit_of(file)].insert(unit_of(header));
    }
  }

  // A circle is found from the first unit on it, walking the includes depth first.
  std::map<std::string, int> state;  // 1: on the current path, 2: done
  std::vector<std::string> path;
  const std::function<void(const std::string&)> walk = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    for (const std::string& next : uses[unit]) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
        problems.push_back("these include each other: " + circle + next);
      } else if (state[next] == 0) {
        walk(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, _] : uses) {
    if (state[unit] == 0) walk(unit);
  }
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The checker on a small tree holding one of each fault, so that a check which finds nothing is
// known to look.
TEST(IncludeRules, FindAnIncludeOfAHigherRoomOfAPeerAndUnitsThatIncludeEachOther) {
  testing::TempDir dir;
  const fs::path src = fs::path(dir.path()) / "src";
  const auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories((src / file).parent_path());
    std::ofstream(src / file) << text;
  };
  write("text/words.hpp", "#pragma once\n#include \"platform/files.hpp\"\n");
  write("platform/files.hpp", "#pragma once\n#include <string>\n#include \"text/words.hpp\"\n");
  write("audit/log.hpp", "#pragma once\n");
  write("audit/log.cpp", "#include \"audit/log.hpp\"\n#include \"audit/sealed.hpp\"\n");
  write("audit/sealed.hpp", "#pragma once\n");
  write("audit/sealed.cpp", "#include \"audit/sealed.hpp\"\n  #  include \"audit/log.hpp\"\n");
  write("policy/grants.cpp", "#include \"audit/log.hpp\"\n#include \"kestrune_version.hpp\"\n");
  write("mcp/loop.hpp", "#pragma once\n");
  write("cli/get.cpp", "#include \"mcp/loop.hpp\"\n#include \"policy/missing.hpp\"\n");
  write("main.cpp", "#include \"cli/get.cpp\"\n#include \"mcp/loop.hpp\"\n");

  std::vector<std::string> problems = include_problems(src);
  std::sort(problems.begin(), problems.end());
  const std::vector<std::string> expected = {
      "cli/get.cpp includes mcp/loop.hpp: cli may not include mcp",
      "cli/get.cpp includes policy/missing.hpp, which is no file of src/",
      "text/words.hpp includes platform/files.hpp: text may not include platform",
      "these include each other: audit/log -> audit/sealed -> audit/log",
      "these include each other: platform/files -> text/words -> platform/files",
  };
  EXPECT_EQ(problems, expected) << joined(problems);
}

TEST(IncludeRules, TheSourceTreeKeepsTheArrows) {
  const fs::path src = fs::path(KESTRUNE_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::vector<std::string> problems = include_problems(src);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

}  // namespace
}  // namespace kestrune
