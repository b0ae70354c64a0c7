#include "confine/room_rule.hpp"

#include <algorithm>

#include "platform/env.hpp"
#include "platform/identity.hpp"
#include "policy/confined_session.hpp"

namespace kestrune::confine {
namespace {

// True iff `path` is `folder` or lies below it (both absolute and normalised).
bool within(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

void add_unique(std::vector<std::string>& paths, std::string path) {
  if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

std::string variable_name(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

}  // namespace

std::vector<std::string> homes_of(const platform::Account& account) {
  std::vector<std::string> homes;
  add_unique(homes, account.home);
  if (auto home = platform::env_var("HOME"); home && home->starts_with('/'))
    add_unique(homes, platform::full_path(*home));
  return homes;
}

std::vector<std::string> hidden_folders(const RoomFacts& facts) {
  std::vector<std::string> folders;
  add_unique(folders, facts.vault_folder);
  for (const std::string& home : facts.homes) {
    add_unique(folders, home + "/.config/kestrune");
    add_unique(folders, home + "/.local/share/keyrings");
    add_unique(folders, home + "/.local/share/kwalletd");
  }
  add_unique(folders, "/run/user/" + std::to_string(facts.uid));
  add_unique(folders, facts.runtime_dir);
  add_unique(folders, "/tmp/.X11-unix");
  add_unique(folders, "/tmp/.ICE-unix");
  return folders;
}

std::vector<std::string> hidden_files(const RoomFacts& facts) {
  std::vector<std::string> files;
  for (const std::string& home : facts.homes) add_unique(files, home + "/.Xauthority");
  add_unique(files, facts.xauthority);
  return files;
}

std::vector<std::string> run_as_you_paths(const std::vector<std::string>& homes) {
  std::vector<std::string> paths;
  for (const std::string& home : homes) {
    for (const char* below : {"/.profile", "/.bashrc", "/.local/bin", "/bin", "/.config/systemd", "/.config/autostart",
                              "/.config/environment.d", "/.config/kestrune"}) {
      add_unique(paths, home + below);
    }
  }
  return paths;
}

std::optional<std::string> writable_folder_problem(std::string_view what, const std::string& folder,
                                                   const RoomFacts& facts) {
  for (const std::string& path : run_as_you_paths(facts.homes)) {
    if (within(path, folder)) {
      return std::string(what) + " " + folder + " holds " + path +
             ", where what the agent writes would later run as you, outside the room; choose a folder inside it";
    }
  }
  for (const std::string& hidden : hidden_folders(facts)) {
    if (within(folder, hidden)) {
      return std::string(what) + " " + folder + " lies in " + hidden +
             ", which the room hides (the vault's folder, the approver's and the keyrings' files, the session's "
             "sockets); choose a folder outside it";
    }
  }
  return std::nullopt;
}

std::vector<std::string> room_options(const RoomFacts& facts, const std::function<bool(const std::string&)>& exists) {
  std::vector<std::string> options{"--unshare-all",
                                   "--die-with-parent",
                                   "--new-session",
                                   "--cap-drop",
                                   "ALL",
                                   "--ro-bind",
                                   "/",
                                   "/",
                                   "--dev",
                                   "/dev",
                                   "--proc",
                                   "/proc",
                                   "--tmpfs",
                                   "/tmp"};
  options.insert(options.end(), {"--bind", facts.current_folder, facts.current_folder});
  for (const std::string& share : facts.shares) options.insert(options.end(), {"--bind", share, share});
  // After the writable folders, so that what they hold is hidden too.
  for (const std::string& folder : hidden_folders(facts)) {
    if (!exists(folder)) continue;
    options.insert(options.end(), {"--tmpfs", folder, "--remount-ro", folder});
  }
  for (const std::string& file : hidden_files(facts)) {
    if (!exists(file)) continue;
    options.insert(options.end(), {"--ro-bind", "/dev/null", file});
  }
  options.insert(options.end(), {"--ro-bind", facts.broker_socket, std::string(kBrokerSocketInside)});
  options.insert(options.end(), {"--chdir", facts.current_folder});
  return options;
}

platform::Environment room_environment(const platform::Environment& own, std::string_view agent) {
  platform::Environment environment;
  for (const platform::EnvironmentEntry& entry : own) {
    const std::string name = variable_name(std::string_view(entry.data(), entry.size()));
    const bool withheld =
        std::find(std::begin(kWithheldInRoom), std::end(kWithheldInRoom), name) != std::end(kWithheldInRoom);
    if (withheld || name == policy::kBrokerVariable || name == "KESTRUNE_AGENT_NAME") continue;
    environment.push_back(entry);
  }
  environment.emplace_back(std::string(policy::kBrokerVariable) + "=" + std::string(kBrokerSocketInside));
  environment.emplace_back("KESTRUNE_AGENT_NAME=" + std::string(agent));
  return environment;
}

}  // namespace kestrune::confine
