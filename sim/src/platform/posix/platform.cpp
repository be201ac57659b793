#include "platform/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kvbus::platform {
namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw std::runtime_error("no home directory; give --state-dir");
}

std::string ErrnoText(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

void (*g_stop)() = nullptr;

void OnSignal(int) {
  if (g_stop) g_stop();
}

}  // namespace

std::filesystem::path DefaultDeviceDir() {
  if (std::string d = Env("XDG_RUNTIME_DIR"); !d.empty()) return d;
  return "/tmp/kvbus-" + std::to_string(geteuid());
}

std::filesystem::path DefaultStateDir() {
  if (std::string d = Env("XDG_STATE_HOME"); !d.empty())
    return std::filesystem::path(d) / "kvbus-sim";
  return std::filesystem::path(HomeDir()) / ".local" / "state" / "kvbus-sim";
}

void EnsurePrivateDir(const std::filesystem::path& dir) {
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) throw SystemError("cannot examine " + dir.native());
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw SystemError("cannot create " + dir.native());
    if (stat(dir.c_str(), &st) != 0) throw SystemError("cannot examine " + dir.native());
    if (st.st_uid == geteuid()) chmod(dir.c_str(), 0700);  // whatever the umask
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(dir.native() + " is not a directory");
  if (st.st_uid != geteuid())
    throw std::runtime_error(dir.native() + " belongs to another user (uid " +
                             std::to_string(st.st_uid) + ")");
}

void RequirePrivateDir(const std::filesystem::path& dir) {
  EnsurePrivateDir(dir);
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) throw SystemError("cannot examine " + dir.native());
  if ((st.st_mode & 077) != 0)
    throw std::runtime_error(dir.native() + " is open to other users; the TCP token needs a " +
                             "private device directory (chmod 700)");
}

void WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temp = path.native() + "~";
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw SystemError("cannot create " + temp.native());
  const bool ok = fchmod(fd, 0600) == 0 &&
                  write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    errno = ok ? errno : err;
    throw SystemError("cannot write " + path.native());
  }
}

int OpenForWrite(const std::filesystem::path& path, bool noFollow) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0), 0644);
}

bool SyncFile(int fd) { return fsync(fd) == 0; }

bool ReplaceFileDurably(const std::filesystem::path& temp, const std::filesystem::path& file, std::string& error) {
  if (rename(temp.c_str(), file.c_str()) != 0) {
    error = ErrnoText("cannot rename to", file);
    unlink(temp.c_str());
    return false;
  }
  // The rename is durable only once the directory entry is on disk.
  const std::filesystem::path dir = file.parent_path();
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    error = ErrnoText("cannot open", dir);
    return false;
  }
  const bool synced = fsync(dfd) == 0;
  if (!synced) error = ErrnoText("cannot sync", dir);
  close(dfd);
  return synced;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

void RandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r < 0 && errno != EINTR) throw SystemError("getrandom");
    if (r > 0) got += static_cast<std::size_t>(r);
  }
}

void OnStop(void (*stop)()) {
  g_stop = stop;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // a file size limit ends the recording, not the simulator
}

}  // namespace kvbus::platform
