#include "platform/room.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/env.hpp"
#include "platform/files.hpp"

namespace kestrune::platform {
namespace {

constexpr const char* kBwrap = "bwrap";
constexpr const char* kPasta = "pasta";
constexpr std::string_view kNoBwrapText =
    "bwrap is not installed: the agent's room is made by bubblewrap (Debian's bubblewrap package: apt install "
    "bubblewrap); nothing was started";
constexpr std::string_view kNoPastaText =
    "pasta is not installed: the room's network is given back through it (Debian's passt package: apt install "
    "passt), or start the room with --no-network; nothing was started";
// The room's first descriptors besides the standard ones: where bwrap tells the program's process
// id, and where it waits for the word to start it (once the network is there).
constexpr int kInfoFd = 3;
constexpr int kBlockFd = 4;
// pasta's own descriptors of the room's namespaces, named to it as /proc/self/fd/N.
constexpr int kNetnsFd = 3;
constexpr int kUsernsFd = 4;
constexpr int kPastaReadyMs = 15000;

constexpr std::array kPassedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A descriptor that turns readable when the process ends (glibc's wrapper is not declared for C++).
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct PipeEnds {
  Fd read;
  Fd write;
};

// A pipe whose ends are closed at exec and lie above the descriptors a child is given by number.
std::optional<PipeEnds> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Fd read(ends[0]);
  Fd write(ends[1]);
  Fd high_read(::fcntl(read.get(), F_DUPFD_CLOEXEC, 10));
  Fd high_write(::fcntl(write.get(), F_DUPFD_CLOEXEC, 10));
  if (high_read.get() < 0 || high_write.get() < 0) return std::nullopt;
  return PipeEnds{std::move(high_read), std::move(high_write)};
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// `name` in the first absolute folder of PATH that holds it: the programs that make the room run
// as the person, outside it, so a relative entry (the current folder) never counts.
std::optional<std::string> find_program(const std::string& name) {
  const std::string path = env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string folder = path.substr(start, end - start);
    if (folder.starts_with('/')) {
      std::string candidate = folder + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// What a child wrote on standard error, kept: bwrap's and pasta's reasons.
class ErrorText final : public ChildOutput {
 public:
  bool receive(ChildStream stream, std::string_view bytes) override {
    if (stream == ChildStream::kError && text_.size() < 4096) text_.append(bytes);
    return true;
  }
  void end(ChildStream) override {}
  // The last line written, without its line end and the program's "bwrap: " prefix.
  std::string reason(std::string_view program) const {
    std::string_view text = text_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (const std::size_t line = text.rfind('\n'); line != std::string_view::npos) text.remove_prefix(line + 1);
    const std::string prefix = std::string(program) + ": ";
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return std::string(text);
  }

 private:
  std::string text_;
};

// How bwrap and pasta are started: the descriptors given, and the signals as a shell leaves them
// (`mask` blocked, the passed ones and SIGPIPE at their default).
class Spawn {
 public:
  explicit Spawn(const sigset_t& mask) {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes_);
    sigset_t reset;
    ::sigemptyset(&reset);
    ::sigaddset(&reset, SIGPIPE);
    for (const int signal : kPassedSignals) ::sigaddset(&reset, signal);
    ::posix_spawnattr_setsigmask(&attributes_, &mask);
    ::posix_spawnattr_setsigdefault(&attributes_, &reset);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes_);
  }
  // 0 and the child's id in `pid`, or the error number.
  int start(pid_t& pid, const std::string& program, char* const* argv, char* const* envp) {
    return ::posix_spawn(&pid, program.c_str(), &actions, &attributes_, argv, envp);
  }
  posix_spawn_file_actions_t actions{};

 private:
  posix_spawnattr_t attributes_{};
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::string read_all_waiting(int fd) {
  std::string text;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return text;
  }
}

// The room's process id, from the JSON bwrap writes on its info descriptor ({"child-pid": N, ...}):
// read until the object ends or bwrap closes it.
std::optional<pid_t> read_child_pid(int fd) {
  std::string text;
  char chunk[512];
  while (text.find('}') == std::string::npos && text.size() < 65536) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t key = text.find("\"child-pid\"");
  if (key == std::string::npos) return std::nullopt;
  std::size_t at = text.find(':', key);
  if (at == std::string::npos) return std::nullopt;
  at = text.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// True iff the two descriptors name one namespace.
bool same_namespace(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Starts pasta on the room's network namespace and waits until it has set it up (it writes its
// process id into a FIFO once it has). pasta enters the user namespace that owns the network
// namespace, so it needs no privilege the room lacks; run as root, it is told to stay root, since
// it would otherwise drop to nobody before it opens the namespace.
std::expected<pid_t, std::string> start_pasta(const std::string& pasta, pid_t room, const std::string& folder) {
  Fd netns(::open(("/proc/" + std::to_string(room) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
  if (netns.get() < 0) return std::unexpected("the room's network namespace cannot be opened: " + os_error_text(errno));
  Fd owner(::ioctl(netns.get(), NS_GET_USERNS));
  Fd own(::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
  if (owner.get() < 0 || own.get() < 0) {
    return std::unexpected("the owner of the room's network namespace cannot be found: " + os_error_text(errno));
  }
  const bool enter_user_namespace = !same_namespace(owner.get(), own.get());

  const std::string ready_path = folder + "/pasta.ready";
  ::unlink(ready_path.c_str());
  if (::mkfifo(ready_path.c_str(), 0600) != 0) return std::unexpected("pasta: " + os_error_text(errno));
  Fd ready(::open(ready_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (ready.get() < 0) return std::unexpected("pasta: " + os_error_text(errno));
  auto errors = open_pipe();
  if (!errors) return std::unexpected("pasta: " + os_error_text(errno));
  ::fcntl(errors->read.get(), F_SETFL, O_NONBLOCK);

  // Nothing from outside into the room (-t, -u none); from the room out, what this account reaches.
  std::vector<std::string> args{kPasta, "--foreground", "--quiet", "--config-net", "-t",         "none",
                                "-u",   "none",         "--pid",   ready_path,     "--log-file", folder + "/pasta.log"};
  if (::geteuid() == 0) args.insert(args.end(), {"--runas", "0"});
  if (enter_user_namespace) args.insert(args.end(), {"--userns", "/proc/self/fd/" + std::to_string(kUsernsFd)});
  args.insert(args.end(), {"--netns", "/proc/self/fd/" + std::to_string(kNetnsFd)});

  sigset_t none;
  ::sigemptyset(&none);
  Spawn spawn(none);
  ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, errors->write.get(), STDERR_FILENO);
  Fd high_netns(::fcntl(netns.get(), F_DUPFD_CLOEXEC, 10));
  Fd high_owner(::fcntl(owner.get(), F_DUPFD_CLOEXEC, 10));
  ::posix_spawn_file_actions_adddup2(&spawn.actions, high_netns.get(), kNetnsFd);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, high_owner.get(), kUsernsFd);
  ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, kUsernsFd + 1);
  auto argv = pointers(args);
  std::vector<std::string> env_texts{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  auto envp = pointers(env_texts);
  pid_t pid = 0;
  const int error = spawn.start(pid, pasta, argv.data(), envp.data());
  errors->write.reset();
  if (error != 0) return std::unexpected("pasta cannot be started: " + os_error_text(error));

  Fd ended(pidfd_open(pid));
  std::array<pollfd, 2> fds{{{ready.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}}};
  int polled;
  do {
    polled = ::poll(fds.data(), fds.size(), kPastaReadyMs);
  } while (polled < 0 && errno == EINTR);
  if (polled > 0 && (fds[0].revents & POLLIN) != 0) return pid;
  ::kill(pid, SIGKILL);
  (void)wait_status(pid);
  ErrorText said;
  said.receive(ChildStream::kError, read_all_waiting(errors->read.get()));
  const std::string reason = said.reason(kPasta);
  return std::unexpected("pasta could not give the room a network" + (reason.empty() ? "" : ": " + reason) +
                         " (start the room with --no-network to go without); nothing was started");
}

}  // namespace

Account own_account() {
  Account account;
  account.uid = ::getuid();
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    account.home = found->pw_dir;
  }
  return account;
}

std::expected<std::string, std::string> make_private_folder(std::string_view prefix) {
  std::string base = env_var("XDG_RUNTIME_DIR").value_or("");
  struct stat info {};
  if (base.empty() || base.front() != '/' || ::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    base = env_var("TMPDIR").value_or("/tmp");
  }
  std::string path = base + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(path + ": " + os_error_text(errno));
  return path;
}

void remove_private_folder(const std::string& folder) {
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(listing);
  }
  ::rmdir(folder.c_str());
}

std::expected<Room, std::string> Room::start(RoomStart start) {
  Environment environment = std::move(start.environment);
  const std::optional<std::string> bwrap = find_program(kBwrap);
  if (!bwrap) return std::unexpected(std::string(kNoBwrapText));
  std::optional<std::string> pasta;
  if (start.network) {
    pasta = find_program(kPasta);
    if (!pasta) return std::unexpected(std::string(kNoPastaText));
  }

  // A room that runs nothing first: where the namespaces cannot be made (user namespaces turned
  // off, a container that forbids them), bwrap's own reason is the answer, before anything starts.
  {
    std::vector<std::string> probe = start.options;
    probe.insert(probe.end(), {"--", "true"});
    Environment probe_environment{EnvironmentEntry("PATH=/usr/bin:/bin")};
    ErrorText said;
    const auto probed = run_child_process(*bwrap, probe, std::move(probe_environment), said);
    if (!probed) return std::unexpected("bwrap cannot be started: " + probed.error());
    if (*probed != 0) {
      const std::string reason = said.reason(kBwrap);
      return std::unexpected("bwrap cannot make the room (Debian's bubblewrap package)" +
                             (reason.empty() ? std::string() : ": " + reason) + "; nothing was started");
    }
  }

  auto info = open_pipe();
  auto block = open_pipe();
  if (!info || !block) return std::unexpected("bwrap: " + os_error_text(errno));

  // The passed signals wait in a descriptor of their own from now on, in this thread and every
  // thread started after it.
  sigset_t passed;
  ::sigemptyset(&passed);
  for (const int signal : kPassedSignals) ::sigaddset(&passed, signal);
  sigset_t original;
  ::pthread_sigmask(SIG_BLOCK, &passed, &original);
  Fd signals(::signalfd(-1, &passed, SFD_CLOEXEC | SFD_NONBLOCK));

  std::vector<std::string> args{kBwrap};
  args.insert(args.end(), start.options.begin(), start.options.end());
  args.insert(args.end(),
              {"--info-fd", std::to_string(kInfoFd), "--block-fd", std::to_string(kBlockFd), "--", start.program});
  args.insert(args.end(), start.args.begin(), start.args.end());
  auto argv = pointers(args);
  std::vector<char*> envp;
  for (EnvironmentEntry& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Spawn spawn(original);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, info->write.get(), kInfoFd);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, block->read.get(), kBlockFd);
  // The room gets its three standard streams and nothing else this process holds.
  ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, kBlockFd + 1);
  pid_t pid = 0;
  const int error = spawn.start(pid, *bwrap, argv.data(), envp.data());
  envp.clear();
  { Environment gone = std::move(environment); }
  info->write.reset();
  block->read.reset();
  if (error != 0) {
    ::pthread_sigmask(SIG_SETMASK, &original, nullptr);
    return std::unexpected("bwrap cannot be started: " + os_error_text(error));
  }

  Room room;
  room.bwrap_ = pid;
  room.bwrap_handle_ = pidfd_open(pid);
  room.signals_ = signals.release();
  const std::optional<pid_t> inside = read_child_pid(info->read.get());
  if (!inside) {
    const int status = wait_status(pid);
    room.bwrap_ = -1;
    return std::unexpected("bwrap could not make the room (status " + std::to_string(status) +
                           ", its message is above); nothing was started");
  }
  if (pasta) {
    auto started = start_pasta(*pasta, *inside, start.work_folder);
    if (!started) return std::unexpected(std::move(started.error()));  // the room, blocked, is ended
    room.pasta_ = *started;
  }
  // The word to go: the program starts, its network already there.
  const char go = 1;
  while (::write(block->write.get(), &go, 1) < 0 && errno == EINTR) {
  }
  return room;
}

Room::~Room() {
  if (bwrap_ > 0) {
    ::kill(static_cast<pid_t>(bwrap_), SIGKILL);
    (void)wait_status(static_cast<pid_t>(bwrap_));
  }
  if (pasta_ > 0) {
    ::kill(static_cast<pid_t>(pasta_), SIGTERM);
    (void)wait_status(static_cast<pid_t>(pasta_));
  }
  if (bwrap_handle_ >= 0) ::close(static_cast<int>(bwrap_handle_));
  if (signals_ >= 0) ::close(static_cast<int>(signals_));
}

RoomEvent Room::wait(LocalListener& listener) {
  for (;;) {
    // A listener that broke is no longer waited on: the room's end still is.
    std::array<pollfd, 3> fds{{{listening_ ? static_cast<int>(listener.native()) : -1, POLLIN, 0},
                               {static_cast<int>(bwrap_handle_), POLLIN, 0},
                               {static_cast<int>(signals_), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fds[1].revents = POLLIN;  // not expected: wait for the room's end below
    }
    if ((fds[2].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(static_cast<int>(signals_), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // The terminal's Ctrl+C reached the room's bwrap itself, in this process group.
        if (info.ssi_code != SI_KERNEL && bwrap_ > 0)
          ::kill(static_cast<pid_t>(bwrap_), static_cast<int>(info.ssi_signo));
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      status_ = wait_status(static_cast<pid_t>(bwrap_));
      bwrap_ = -1;
      return RoomEvent::kEnded;
    }
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) listening_ = false;
    if ((fds[0].revents & POLLIN) != 0) return RoomEvent::kConnection;
  }
}

}  // namespace kestrune::platform
