#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "torvatool/open_error.h"
#include "torvatool/platform.h"

namespace torvatool::platform {
namespace {

using qorlib::io::File;
using qorlib::io::IOError;

[[noreturn]] void throwCloseError(const std::string& name, int error_number,
                                  qorlib::SourcePlace place = qorlib::SourcePlace::current()) {
  throw IOError("Could not close file `" + name + "'", error_number, place);
}

// Wraps an open descriptor in a stdio stream; the descriptor is closed when
// that fails.  The stream is unbuffered: the library reads in large chunks,
// which then go straight to the system.
File adoptDescriptor(int fd, const std::string& path, const char* mode) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int error_number = errno;
    ::close(fd);
    throwOpenError(path, mode, error_number);
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return File(stream, path);
}

struct stat statOfOpenFile(const File& file) {
  struct stat info {};
  if (::fstat(::fileno(file.stream()), &info) != 0) {
    throw IOError("Cannot inspect file `" + file.name() + "'", errno);
  }
  return info;
}

bool isSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is open on a regular file.
bool isRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The read and write bits of owner, group and others: those an output
// takes from its input.
constexpr mode_t kCarriedPermissions = 0666;

mode_t permissionsOf(const struct stat& info) {
  return info.st_mode & kCarriedPermissions;
}

// A stamp's permissions are the whole mode of the file it was taken of.
mode_t permissionsOf(const FileStamp& stamp) {
  return static_cast<mode_t>(stamp.permissions) & kCarriedPermissions;
}

mode_t permissionsFor(const File& input) {
  return permissionsOf(statOfOpenFile(input));
}

// ---- Standard descriptors ----------------------------------------------------

// Each closed standard descriptor is taken by the null device, opened for
// reading only: no file the tool opens can take its place, and a write to
// it still fails as it would on the closed descriptor (EBADF), so output
// that has nowhere to go is reported rather than lost in silence.
void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is taken, and the ones below `fd` are open
    // by now, so this lands on `fd`.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// ---- Signals -----------------------------------------------------------------

// The signals whose default action ends the process and that the tool
// meets it with: each first removes the output's named temporary.  Left
// out are the faults of the program itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP), which debuggers and sanitizers watch, and SIGPIPE and
// SIGXFSZ, which are ignored so that the write they would stop fails and is
// reported.  The real-time signals follow from SIGRTMIN on.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                  SIGIO,   SIGPWR,  SIGSYS,    SIGABRT, SIGSTKFLT};

// Every ending signal, for blocking them together.
sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kEndingSignals) {
    sigaddset(&set, signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// The names of the named temporaries that a signal must remove, kept where
// a signal handler can read them without allocating: one slot for each
// output in the making, and several are in the making at once when files
// are worked ahead.  A slot's name is whole whenever its state says it
// holds one.
enum TemporarySlotState : int { kFree, kBeingNamed, kNamed };

struct TemporarySlot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX + 1]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots' states");

// Constant-initialized, so that no start-up code touches (and maps) every slot.
constinit TemporarySlot g_temporaries[kMostOutputsInMaking];

extern "C" void removeTemporaryAndEnd(int signal_number) {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == kNamed) {
      ::unlink(slot.name);
    }
  }
  // The handler was reset to the default on entry: once this returns, the
  // signal raised here ends the process the way the caller expects.
  ::raise(signal_number);
}

void installSignalHandlers() {
  const sigset_t ending = endingSignalSet();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction previous {};
    if (sigismember(&ending, signal_number) != 1 ||
        ::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) {
      // Ignored by whoever started us (nohup, a background job), or handled
      // by a run-time that came first.
      continue;
    }
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndEnd;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    action.sa_mask = ending;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Blocks the ending signals for its lifetime, so that a temporary and its
// registration come and go together.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    const sigset_t blocked = endingSignalSet();
    ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Makes `path` the name that a signal removes for the temporary registered
// in `slot` (-1 for none yet, when a free slot is taken).  A name too long
// for a slot, or no free slot, leaves it unregistered.  Call with the
// ending signals blocked.
void registerTemporary(int& slot, const std::string& path) {
  if (slot < 0) {
    for (std::size_t i = 0; i < kMostOutputsInMaking && slot < 0; ++i) {
      int free = kFree;
      if (g_temporaries[i].state.compare_exchange_strong(free, kBeingNamed)) {
        slot = static_cast<int>(i);
      }
    }
    if (slot < 0) {
      return;
    }
  }
  TemporarySlot& entry = g_temporaries[static_cast<std::size_t>(slot)];
  entry.state.store(kBeingNamed);
  if (path.size() < sizeof entry.name) {
    std::memcpy(entry.name, path.c_str(), path.size() + 1);
    entry.state.store(kNamed);
  }
}

void forgetTemporary(int& slot) {
  if (slot >= 0) {
    g_temporaries[static_cast<std::size_t>(slot)].state.store(kFree);
    slot = -1;
  }
}

// Keeps the memory that one file frees for the next file.  zlib's state
// (about 270 KiB when packing) and a small file's buffers come from the top
// of the heap, and freeing them leaves more free there than the C
// allocator's default trim threshold (128 KiB): every file would hand the
// memory back to the system and fault in fresh pages again, one fault per
// 4 KiB, which costs more than zlib itself on a small file.  Blocks from
// 1 MiB on still get mappings of their own, which are returned when freed.
void tuneAllocator() {
  constexpr int kOwnMappingFrom = 1 << 20;
  constexpr int kKeptFreeMemory = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

// ---- Case mapping ---------------------------------------------------------------

// The C.UTF-8 character-type locale, created on first use and kept for the
// life of the process so that comparing texts never allocates a locale.
class Utf8Locale {
 public:
  Utf8Locale() : handle_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (handle_ == locale_t{}) {
      throw qorlib::Error("The C.UTF-8 locale needed to compare option names is not available");
    }
  }
  ~Utf8Locale() { freelocale(handle_); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  locale_t handle() const noexcept { return handle_; }

 private:
  locale_t handle_;
};

// Makes a locale the calling thread's own for the lifetime of the scope; the
// global locale of the process is never touched.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(locale_t locale) : previous_(uselocale(locale)) {}
  ~ThreadLocaleScope() { uselocale(previous_); }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// ---- Output temporaries ------------------------------------------------------

bool g_named_temporaries_only = false;

// The folder part of a system path ("." for a bare name).
std::string folderOf(const std::string& system_path) {
  const std::size_t slash = system_path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : system_path.substr(0, slash);
}

// A fresh hidden name in `folder`, for a temporary.
std::string hiddenNameIn(const std::string& folder) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/.torvatool-";
  for (int i = 0; i < 12; ++i) {
    name += kLetters[generator() % (sizeof kLetters - 1)];
  }
  return name;
}

// Whether the file system at hand cannot make unnamed files.
bool unnamedFilesUnsupported(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// Tries `attempt` under fresh hidden names until one is free.  Returns the
// name used, or an empty name with the system's reason in `error_number`.
template <class Attempt>
std::string underFreshHiddenName(const std::string& folder, Attempt attempt, int& error_number) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = hiddenNameIn(folder);
    if (attempt(name)) {
      return name;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  error_number = errno;
  return {};
}

// Writes all of `data` (at `offset`, or at the end when it is null) and
// returns how much was written; errno tells why when that is less.
std::size_t writeAll(int fd, std::span<const std::uint8_t> data, const std::uint64_t* offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = offset == nullptr ? ::write(fd, data.data() + done, data.size() - done)
                                            : ::pwrite(fd, data.data() + done, data.size() - done,
                                                       static_cast<off_t>(*offset + done));
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

// writeAll, keeping the system's reason in `error_number` when it falls
// short.
std::size_t writeKeepingError(int fd, std::span<const std::uint8_t> data,
                              const std::uint64_t* offset, int& error_number) {
  const std::size_t wrote = writeAll(fd, data, offset);
  if (wrote < data.size()) {
    error_number = errno;
  }
  return wrote;
}

}  // namespace

struct OutputFile::State {
  std::string name;    // as the user gave it
  std::string target;  // the output's system path
  std::string folder;
  int fd = -1;
  bool unnamed = false;
  std::string hidden;    // the temporary's name, while it has one
  int signal_slot = -1;  // where a signal finds that name
  int error_number = 0;
  // Without leave to replace: the empty file this run claimed the name with,
  // the only thing the result may take the place of.  It is held open until
  // the commit, so that its identity (device and inode) cannot pass to a file
  // made after it, as the inode of a file that is gone may.
  int placeholder_fd = -1;
  // The result took its name when the name was claimed (OutputFile::claim):
  // the commit only closes it.
  bool placed = false;
};

namespace {

// Whether `path` still holds the empty file this run claimed the name with,
// open as `placeholder_fd`: the same file, and nobody has written into it.
bool holdsPlaceholder(const char* path, int placeholder_fd) {
  struct stat entry {};
  struct stat placeholder {};
  return ::lstat(path, &entry) == 0 && ::fstat(placeholder_fd, &placeholder) == 0 &&
         S_ISREG(entry.st_mode) && isSameFile(entry, placeholder) && entry.st_size == 0;
}

// Moves the named temporary to the output's name, replacing at most this
// run's placeholder.  The two swap names in one step and what came back is
// checked: anything else that took the name meanwhile is swapped back,
// untouched, and false returned.  With nothing at the name any more, the
// result takes it, unless something appears there first.  Where the file
// system cannot swap names, the placeholder is checked just before it is
// replaced, which leaves a moment open.  Call with the ending signals
// blocked: the temporary's registered name holds the other file meanwhile.
bool takePlaceOfPlaceholder(OutputFile::State& s) {
  const char* temporary = s.hidden.c_str();
  const char* target = s.target.c_str();
  if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    if (holdsPlaceholder(temporary, s.placeholder_fd)) {
      ::unlink(temporary);
      return true;
    }
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) != 0) {
      // The temporary's name now holds the file that came back: it is not
      // ours to remove, so it stays there, hidden, rather than be lost.
      const int error_number = errno;
      s.hidden.clear();
      forgetTemporary(s.signal_slot);
      throwCloseError(s.name, error_number);
    }
    return false;
  }
  if (errno == ENOENT) {
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) {
      return false;
    }
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (!holdsPlaceholder(target, s.placeholder_fd)) {
      return false;
    }
    if (::rename(temporary, target) == 0) {
      return true;
    }
  }
  throwCloseError(s.name, errno);
}

// The name through which an unnamed temporary, open as `fd`, can be linked.
std::string linkableName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Closes the result that took its name at its claim.  Should the close fail,
// the name is left empty, as a claim made before the work would have been.
void closePlaced(OutputFile::State& s) {
  if (::close(std::exchange(s.fd, -1)) != 0) {
    const int error_number = errno;
    [[maybe_unused]] const int emptied = ::truncate(s.target.c_str(), 0);
    throwCloseError(s.name, error_number);
  }
}

}  // namespace

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputFile::~OutputFile() {
  for (const int fd : {state_->fd, state_->placeholder_fd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  if (!state_->hidden.empty()) {
    const EndingSignalsBlocked blocked;
    ::unlink(state_->hidden.c_str());
  }
  forgetTemporary(state_->signal_slot);
}

const std::string& OutputFile::name() const {
  return state_->name;
}

std::size_t OutputFile::append(std::span<const std::uint8_t> data) {
  return writeKeepingError(state_->fd, data, nullptr, state_->error_number);
}

std::size_t OutputFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  return writeKeepingError(state_->fd, data, &offset, state_->error_number);
}

int OutputFile::errorNumber() const {
  return state_->error_number;
}

bool OutputFile::commit() {
  State& s = *state_;
  if (s.placed) {
    closePlaced(s);
    return true;
  }
  const EndingSignalsBlocked blocked;
  if (s.unnamed) {
    // An unnamed file gets a name only now, through its descriptor's entry
    // in /proc, and only for the moment before it is moved into place.
    const std::string self = linkableName(s.fd);
    int error_number = 0;
    s.hidden = underFreshHiddenName(
        s.folder,
        [&](const std::string& name) {
          registerTemporary(s.signal_slot, name);
          return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        },
        error_number);
    if (s.hidden.empty()) {
      forgetTemporary(s.signal_slot);
      throwCloseError(s.name, error_number);
    }
  }
  const int fd = std::exchange(s.fd, -1);
  if (::close(fd) != 0) {
    throwCloseError(s.name, errno);  // the destructor removes the temporary
  }
  if (s.placeholder_fd >= 0) {
    if (!takePlaceOfPlaceholder(s)) {
      return false;  // the destructor removes the temporary
    }
  } else if (::rename(s.hidden.c_str(), s.target.c_str()) != 0) {
    throwCloseError(s.name, errno);
  }
  s.hidden.clear();
  forgetTemporary(s.signal_slot);
  return true;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::wstring> upperCase(std::string_view text) {
  static const Utf8Locale utf8;
  const ThreadLocaleScope scope(utf8.handle());
  std::wstring upper;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t wide = 0;
    const std::size_t used = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    upper.push_back(static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(wide))));
    // mbrtowc reports a NUL character as 0 bytes although it took one.
    text.remove_prefix(used == 0 ? 1 : used);
  }
  return upper;
}

void prepareProcess() {
  openClosedStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  installSignalHandlers();
  tuneAllocator();
}

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

bool addressSpaceLimited() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

std::thread startWorkerThread(std::function<void()> work) {
  // The thread starts with the mask of the thread that makes it.
  const EndingSignalsBlocked blocked;
  return std::thread(std::move(work));
}

bool isTerminal(std::FILE* stream) {
  const int fd = ::fileno(stream);
  return fd >= 0 && ::isatty(fd) == 1;
}

std::string systemPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

namespace {

FileStamp stampFrom(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<std::uint32_t>(info.st_mode)};
}

}  // namespace

bool exists(std::string_view path) {
  struct stat info {};
  return ::lstat(systemPath(path).c_str(), &info) == 0;
}

FileStamp stampOf(const File& file) {
  return stampFrom(statOfOpenFile(file));
}

File openInput(const std::string& path) {
  const int fd = ::open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throwOpenError(path, "rb", errno);
  }
  // Opening a directory for reading succeeds here; refuse it as the open it is.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    throwOpenError(path, "rb", EISDIR);
  }
  return adoptDescriptor(fd, path, "rb");
}

std::optional<RegularInput> openRegularInput(const std::string& path) {
  const std::string system_path = systemPath(path);
  // The path is looked at before it is opened, so that a pipe or a device
  // is never opened ahead of its turn: opening a FIFO lets a writer that
  // waits on it go on, and opening a device may do things of its own.
  struct stat info {};
  if (::stat(system_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  // Should a FIFO take the path's place meanwhile, opening it does not wait
  // for a writer; a regular file reads as ever.
  const int fd = ::open(system_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return RegularInput{adoptDescriptor(fd, path, "rb"), stampFrom(opened)};
}

namespace {

// Creates the empty file at `path`, as createNewFile, and returns it open
// for writing; -1 when something is at `path`.
int claimName(const std::string& path, mode_t permissions) {
  const int fd =
      ::open(systemPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
  if (fd < 0 && errno != EEXIST) {
    throwOpenError(path, "w", errno);
  }
  return fd;
}

}  // namespace

bool createNewFile(const std::string& path, const File& input) {
  const int fd = claimName(path, permissionsFor(input));
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

namespace {

// Opens the temporary for `state.target` in its folder: unnamed where the
// file system allows, else under a hidden name that the signal handler
// knows.
void openTemporary(OutputFile::State& state, mode_t permissions) {
  if (!g_named_temporaries_only) {
    state.fd = ::open(state.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    if (state.fd >= 0) {
      state.unnamed = true;
      return;
    }
    if (!unnamedFilesUnsupported(errno)) {
      throwOpenError(state.name, "w", errno);
    }
  }
  const EndingSignalsBlocked blocked;
  int error_number = 0;
  state.hidden = underFreshHiddenName(
      state.folder,
      [&](const std::string& name) {
        registerTemporary(state.signal_slot, name);
        state.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
        return state.fd >= 0;
      },
      error_number);
  if (state.hidden.empty()) {
    forgetTemporary(state.signal_slot);
    throwOpenError(state.name, "w", error_number);
  }
}

}  // namespace

namespace {

// The output `path`, its temporary open with the permissions `permissions`
// gives once `claim` (given the output's state) says the output is to be
// made.  The OutputFile owns what is open from the start, the claim and
// then the temporary, which it removes unless it is committed: a failure to
// open the temporary leaves nothing open.
template <typename Claim, typename Permissions>
Output openOutput(const std::string& path, Claim claim, Permissions permissions) {
  auto state = std::make_unique<OutputFile::State>();
  state->name = path;
  state->target = systemPath(path);
  state->folder = folderOf(state->target);
  OutputFile::State& opening = *state;
  auto file = std::make_unique<OutputFile>(std::move(state));
  const OutputStatus status = claim(opening);
  if (status != OutputStatus::created) {
    return {status, nullptr};
  }
  openTemporary(opening, permissions());
  return {status, std::move(file)};
}

// Claims the free name of the output `s` with the empty file that stays
// when the result never comes: held open without leave to replace, as the
// only thing the result may take the place of.
OutputStatus claimWithEmptyFile(OutputFile::State& s, const File& input, bool replace) {
  const int placeholder = claimName(s.name, permissionsFor(input));
  if (placeholder < 0) {
    return OutputStatus::exists;
  }
  if (replace) {
    ::close(placeholder);
  } else {
    s.placeholder_fd = placeholder;
  }
  return OutputStatus::created;
}

// Gives the free name of the output `s` to its complete result, held in an
// unnamed temporary, in one step that fails where anything took the name
// meanwhile: as the empty file's claim would, and the name is never seen
// empty.
OutputStatus placeUnderFreeName(OutputFile::State& s) {
  if (::linkat(AT_FDCWD, linkableName(s.fd).c_str(), AT_FDCWD, s.target.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) {
      return OutputStatus::exists;
    }
    throwOpenError(s.name, "w", errno);
  }
  s.placed = true;
  return OutputStatus::created;
}

// Claims the name of the output `s` for the open `input`: with
// `result_complete`, for a result made before the claim, which then takes a
// free name at once where its temporary is an unnamed one.
OutputStatus claimOutputName(OutputFile::State& s, const File& input, bool replace,
                             bool result_complete) {
  const bool placed_at_once = result_complete && s.unnamed;
  if (placed_at_once && !replace) {
    // Anything at the name, a link or a folder too, fails the link as it
    // fails the claim, so the name need not be looked at first.
    return placeUnderFreeName(s);
  }
  struct stat entry {};
  if (::lstat(s.target.c_str(), &entry) != 0) {
    return placed_at_once ? placeUnderFreeName(s) : claimWithEmptyFile(s, input, replace);
  }
  if (!replace) {
    return OutputStatus::exists;
  }
  struct stat target {};
  if (::stat(s.target.c_str(), &target) == 0 && isSameFile(target, statOfOpenFile(input))) {
    return OutputStatus::is_input;
  }
  if (S_ISDIR(entry.st_mode)) {
    throwOpenError(s.name, "w", EISDIR);
  }
  return OutputStatus::created;
}

}  // namespace

OutputStatus OutputFile::claim(const File& input, bool replace) {
  return claimOutputName(*state_, input, replace, true);
}

std::unique_ptr<OutputFile> createTemporaryOutput(const std::string& path, const FileStamp& input) {
  return openOutput(
             path, [](OutputFile::State&) { return OutputStatus::created; },
             [&] { return permissionsOf(input); })
      .file;
}

Output createOutput(const std::string& path, const File& input, bool replace) {
  return openOutput(
      path, [&](OutputFile::State& s) { return claimOutputName(s, input, replace, false); },
      [&] { return permissionsFor(input); });
}

// ---- Scratch files -------------------------------------------------------------

namespace {

// The folder for scratch files: $TMPDIR where it is set, else /tmp.
std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A scratch file is sent on to a file in pieces of this size, each given
// back to the system as soon as it has gone: the copy then reuses the pages
// the scratch file held, and the whole result takes the memory of one copy,
// not two.  (Sent into a pipe, the pieces are not given back: a pipe may
// still refer to the scratch file's pages until its reader takes them.)
constexpr std::size_t kGivenBackPiece = std::size_t{8} << 20;
static_assert(kGivenBackPiece <= kLargestPiece);

// Sends up to `size` bytes from the start of `from` to `to` by the system's
// own copy; returns how many went, up to the first failure.
std::uint64_t sendAll(int from, int to, std::uint64_t size) {
  const bool give_back = isRegularFile(to);
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const off_t start = offset;
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(
        size - static_cast<std::uint64_t>(offset), give_back ? kGivenBackPiece : kLargestPiece));
    const ssize_t sent = ::sendfile(to, from, &offset, piece);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      break;
    }
    if (give_back) {
      // Only an economy: a file system that cannot punch keeps the pages.
      ::fallocate(from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, offset - start);
    }
  }
  return static_cast<std::uint64_t>(offset);
}

// Copies `size` bytes of `from` from `offset` on through the stream `out`, a
// piece at a time; returns how many `out` took, up to the first failure.
std::uint64_t copyThroughStream(int from, std::uint64_t offset, std::uint64_t size,
                                std::FILE* out) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(size, kStreamPiece)));
  std::uint64_t done = 0;
  while (done < size) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kStreamPiece));
    const ssize_t got = ::pread(from, piece.data(), wanted, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    const std::size_t wrote = std::fwrite(piece.data(), 1, static_cast<std::size_t>(got), out);
    done += wrote;
    if (wrote < static_cast<std::size_t>(got)) {
      break;
    }
  }
  return done;
}

}  // namespace

struct ScratchFile::State {
  int fd = -1;
  int error_number = 0;
};

ScratchFile::ScratchFile() : state_(std::make_unique<State>()) {
  const std::string folder = temporaryFolder();
  if (!g_named_temporaries_only) {
    state_->fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (state_->fd >= 0) {
      return;
    }
    if (!unnamedFilesUnsupported(errno)) {
      throwOpenError(folder, "w", errno);
    }
  }
  // Elsewhere the file loses its name as soon as it is open; no signal ends
  // the process in between.
  const EndingSignalsBlocked blocked;
  std::string name = folder + "/.torvatool-XXXXXX";
  state_->fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (state_->fd < 0) {
    throwOpenError(folder, "w", errno);
  }
  ::unlink(name.c_str());
}

ScratchFile::~ScratchFile() {
  ::close(state_->fd);
}

std::size_t ScratchFile::append(std::span<const std::uint8_t> data) {
  return writeKeepingError(state_->fd, data, nullptr, state_->error_number);
}

std::size_t ScratchFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  return writeKeepingError(state_->fd, data, &offset, state_->error_number);
}

int ScratchFile::errorNumber() const {
  return state_->error_number;
}

std::uint64_t ScratchFile::copyTo(std::FILE* out, std::uint64_t size) {
  // The system copies from the file to a file or a pipe itself, without the
  // bytes passing through this process; what it does not copy (a stream
  // without a descriptor, a copy the system refuses) goes through the
  // stream, whose write then reports any failure as every write to it does.
  std::uint64_t sent = 0;
  const int out_fd = ::fileno(out);
  if (out_fd >= 0 && std::fflush(out) == 0) {
    sent = sendAll(state_->fd, out_fd, size);
  }
  return sent + copyThroughStream(state_->fd, sent, size - sent, out);
}

namespace testing {
void useNamedTemporaries(bool named) {
  g_named_temporaries_only = named;
}
}  // namespace testing

}  // namespace torvatool::platform
