#include "Tamber/OutputFiles.h"

#include "Tamber/Message.h"

#include <fcntl.h>
#include <stdio.h> // renameat2, RENAME_EXCHANGE
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Orvel {

namespace {

constexpr const char* kFile = "Tamber/OutputFiles";

/// The temporaries go to the disk while they are written, in steps of this many bytes, so that the fsync
/// in `finish` waits for little more than the last step (the output files are tens to hundreds of MB).
constexpr size_t WriteBehindBytes = size_t(8) << 20;

/// Who owns the temporaries. Writing: they exist and may be removed; Committing: they are being renamed
/// into place, and a signal from outside waits until that is done; Removing: someone is removing them.
/// The one compare-and-exchange out of Writing decides between a commit, a signal and an exit.
enum State : int { Idle, Writing, Committing, Removing };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "the signal handler reads the state");

std::atomic<int> state{Idle};
std::atomic<int> pendingSignal{0};
/// The temporaries' paths in plain buffers, so that a signal handler can remove them.
char registered[OutputFiles::MaxCount][PATH_MAX];
std::atomic<size_t> registeredCount{0};
std::atomic<OutputFiles::CommitHook> commitHook{nullptr};

// ---- Signals and exits ----------------------------------------------------------------------------------

/// Signals of the program's own faults, and abort's: their handler cannot wait for a commit to end, since
/// the faulting instruction runs again (and abort ends the process) as soon as the handler returns.
constexpr int FaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
/// Signals that come from outside (kill, the terminal, a timer, a CPU-time limit) and end the process by
/// default. SIGPIPE and SIGXFSZ are not among them: the program ignores SIGPIPE, and SIGXFSZ is ignored
/// below, so that a write beyond a file-size limit fails and is reported.
constexpr int OutsideSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool IsFaultSignal(int number) {
  for (int fault : FaultSignals)
    if (fault == number) return true;
  return false;
}

/// Calls f for every signal that the handler below takes: the two lists and the real-time signals, whose
/// default action also ends the process.
template <typename F>
void ForEachTerminatingSignal(F f) {
  for (int number : FaultSignals) f(number);
  for (int number : OutsideSignals) f(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; number++) f(number);
}

/// Removes the registered temporaries: only calls that are safe in a signal handler.
void UnlinkRegistered() {
  const size_t n = registeredCount.load();
  for (size_t i = 0; i < n; i++) unlink(registered[i]);
}

/// Removes the temporaries unless a commit or another removal has them; false then.
bool RemoveTemporaries() {
  int expected = Writing;
  if (!state.compare_exchange_strong(expected, Removing)) return false;
  UnlinkRegistered();
  registeredCount.store(0);
  state.store(Idle);
  return true;
}

/// Ends the process by the signal's default action, as if it had never been caught.
void EndWithSignal(int number) {
  std::signal(number, SIG_DFL);
  std::raise(number); // blocked inside the handler: delivered when it returns
}

void OnTerminatingSignal(int number) {
  const int savedErrno = errno;
  int expected = Writing;
  if (state.compare_exchange_strong(expected, Removing)) {
    UnlinkRegistered();
  } else if (expected != Idle && !IsFaultSignal(number)) {
    // A commit or a removal is under way (possibly on this very thread): it ends the process with this
    // signal once it is done.
    pendingSignal.store(number);
    errno = savedErrno;
    return;
  }
  EndWithSignal(number);
  errno = savedErrno;
}

void RemoveTemporariesOnExit() {
  RemoveTemporaries();
}

/// A stack of its own for the handler on the thread that makes the set, so that a stack overflow there
/// still removes the temporaries; set only when the thread has none (a sanitizer may have set one).
alignas(16) char signalStack[1 << 16];

/// Catches every terminating signal that has its default action (an ignored SIGHUP, as under nohup, stays
/// ignored, and a handler of the program or of a sanitizer stays in place), ignores SIGXFSZ when it has
/// its default action, and removes the temporaries on an error report and on an exit.
void InstallHandlers() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t own = {};
    own.ss_sp = signalStack;
    own.ss_size = sizeof(signalStack);
    sigaltstack(&own, nullptr);
  }
  struct sigaction action = {};
  action.sa_handler = OnTerminatingSignal;
  // Signals from outside wait while the handler runs, so that no two handlers remove at once on a thread.
  sigemptyset(&action.sa_mask);
  for (int number : OutsideSignals) sigaddset(&action.sa_mask, number);
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  auto isDefault = [](int number) {
    struct sigaction previous;
    return sigaction(number, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
           previous.sa_handler == SIG_DFL;
  };
  ForEachTerminatingSignal([&](int number) {
    if (isDefault(number)) sigaction(number, &action, nullptr);
  });
  if (isDefault(SIGXFSZ)) std::signal(SIGXFSZ, SIG_IGN);
  Internal::SetExitCleanup(&RemoveTemporariesOnExit);
  // An exit from anywhere else (a library, the OpenMP runtime when it cannot start its threads).
  static const bool atExitRegistered = std::atexit(&RemoveTemporariesOnExit) == 0;
  (void)atExitRegistered;
}

// ---- Names ----------------------------------------------------------------------------------------------

/// The directory part of a path, with its trailing slash ("" for a name without one).
std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// Makes `name` registered slot `slot` (the slots before it stay as they are).
void Register(size_t slot, const std::string& name) {
  assert(name.size() < sizeof(registered[0]));
  registeredCount.store(slot); // a handler meanwhile sees only the complete slots
  std::memcpy(registered[slot], name.c_str(), name.size() + 1);
  registeredCount.store(slot + 1);
}

/// Creates an empty file of a new hidden name beside the final name, readable and writable by its owner
/// only; returns its path, or "" (errno set) when none can be created there. With a slot, the name becomes
/// that registered slot before the file is created, so that a signal can never leave a file behind that
/// it does not know of. `newFileMode` receives the permission bits that a new file of the final name
/// would get under the umask.
std::string CreateHiddenFile(const std::string& finalName, const size_t* slot, unsigned int* newFileMode) {
  const std::string directory = DirectoryPart(finalName);
  const std::string base = finalName.substr(directory.size());
  const std::string process = std::to_string(getpid());
  // Hidden, and named after the final file; a shorter name where the final name fits but that one does not.
  for (const std::string& stem : {base, std::string("tmp")}) {
    for (unsigned int attempt = 0; attempt < 1000; attempt++) {
      const std::string name = directory + "." + stem + "." + process + "-" + std::to_string(attempt);
      if (name.size() >= sizeof(registered[0])) {
        errno = ENAMETOOLONG;
        break;
      }
      if (slot) Register(*slot, name);
      const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor >= 0) {
        // The mode the umask gave, then private until the file is complete.
        struct stat info;
        if (newFileMode) *newFileMode = fstat(descriptor, &info) == 0 ? info.st_mode & 0777 : 0644;
        fchmod(descriptor, 0600);
        close(descriptor);
        return name;
      }
      if (errno != EEXIST) break; // EEXIST: left by an earlier process of the same number
    }
    if (errno != ENAMETOOLONG) return std::string();
    const long nameMax = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    if ((nameMax > 0 && base.size() > size_t(nameMax)) || finalName.size() >= size_t(PATH_MAX)) {
      errno = ENAMETOOLONG;
      return std::string();
    }
  }
  return std::string();
}

/// The system's reason for errno value `error`, for a report; "" for none.
const char* Reason(int error) {
  return error ? std::strerror(error) : "";
}

// ---- The commit -----------------------------------------------------------------------------------------

/// Exclusive flock locks on the distinct directories of the final names, taken in the order of their
/// device and inode numbers (so that two processes never wait for each other) and released when the
/// object goes. A directory that cannot be opened or locked (a file system without flock) stays unlocked:
/// the commit goes on, and a rename there reports what is wrong.
class DirectoryLocks {
public:
  explicit DirectoryLocks(const std::vector<std::string>& names) {
    struct Entry {
      dev_t device;
      ino_t inode;
      int descriptor;
    } entries[OutputFiles::MaxCount];
    for (const std::string& name : names) {
      const std::string directory = DirectoryPart(name);
      const int descriptor =
          open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat info;
      if (descriptor < 0) continue;
      if (fstat(descriptor, &info) != 0 || std::any_of(entries, entries + count, [&](const Entry& e) {
            return e.device == info.st_dev && e.inode == info.st_ino;
          })) {
        close(descriptor);
        continue;
      }
      // Kept in order as they come (a set has at most MaxCount directories).
      size_t at = count++;
      for (; at > 0 && (entries[at - 1].device > info.st_dev ||
                        (entries[at - 1].device == info.st_dev && entries[at - 1].inode > info.st_ino));
           at--)
        entries[at] = entries[at - 1];
      entries[at] = {info.st_dev, info.st_ino, descriptor};
    }
    for (size_t k = 0; k < count; k++) {
      descriptors[k] = entries[k].descriptor;
      while (flock(descriptors[k], LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLocks() {
    for (size_t k = 0; k < count; k++) close(descriptors[k]);
  }
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

  /// Forces the directories' entries to the disk: renamed files survive a crash only then.
  void sync() const {
    for (size_t k = 0; k < count; k++) fsync(descriptors[k]);
  }

private:
  int descriptors[OutputFiles::MaxCount];
  size_t count = 0;
};

/// Where the old file of a final name is while the commit runs.
struct OldFile {
  enum Place {
    NotRenamed, ///< the name has not been renamed onto (yet)
    None,       ///< there was no file of that name (or it is not kept: the last name)
    Exchanged,  ///< at the temporary's name, the two swapped in one step
    Moved,      ///< at `backup`, moved there just before the rename
  } place = NotRenamed;
  std::string backup;
};

/// Renames `temporary` onto `finalName`; with `keep`, the old file stays under a hidden name (see OldFile).
/// Returns 0, or the errno value of the failure, having undone its own steps.
int Replace(const std::string& temporary, const std::string& finalName, bool keep, OldFile& old) {
  struct stat info;
  const bool exists = lstat(finalName.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(info.st_mode)) return EISDIR; // made during the run; a rename would swap it away
  if (!exists || !keep) {
    if (std::rename(temporary.c_str(), finalName.c_str()) != 0) return errno;
    old.place = OldFile::None;
    return 0;
  }
#ifdef RENAME_EXCHANGE
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, finalName.c_str(), RENAME_EXCHANGE) == 0) {
    old.place = OldFile::Exchanged;
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  // A file system without the exchange: the old file moves to a new hidden name first, and the final name
  // is missing for the moment between the two renames.
  const std::string backup = CreateHiddenFile(finalName, nullptr, nullptr);
  if (backup.empty()) return errno;
  if (std::rename(finalName.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    unlink(backup.c_str());
    return error;
  }
  if (std::rename(temporary.c_str(), finalName.c_str()) != 0) {
    const int error = errno;
    std::rename(backup.c_str(), finalName.c_str());
    return error;
  }
  old.place = OldFile::Moved;
  old.backup = backup;
  return 0;
}

/// Puts the old file of a renamed name back (or removes the new file where there was none); the new file
/// is gone afterwards.
void PutBack(const std::string& temporary, const std::string& finalName, const OldFile& old) {
  switch (old.place) {
  case OldFile::NotRenamed:
    break;
  case OldFile::None:
    unlink(finalName.c_str());
    break;
  case OldFile::Exchanged:
    std::rename(temporary.c_str(), finalName.c_str());
    break;
  case OldFile::Moved:
    std::rename(old.backup.c_str(), finalName.c_str());
    break;
  }
}

/// Removes a kept old file once the commit has succeeded.
void Discard(const std::string& temporary, const OldFile& old) {
  if (old.place == OldFile::Exchanged) unlink(temporary.c_str());
  if (old.place == OldFile::Moved) unlink(old.backup.c_str());
}

} // namespace

OutputFiles::OutputFiles(const std::vector<std::string>& finalNames) : finals(finalNames) {
  assert(finals.size() <= MaxCount);
  assert(state.load() == Idle && registeredCount.load() == 0);
  InstallHandlers();
  state.store(Writing);
  newFileModes.resize(finals.size());
  for (const std::string& finalName : finals) {
    // A directory of that name could not be replaced by a file at the end.
    struct stat info;
    const bool isDirectory = lstat(finalName.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const size_t slot = temporaries.size();
    const std::string temporary =
        isDirectory ? std::string() : CreateHiddenFile(finalName, &slot, &newFileModes[slot]);
    if (temporary.empty()) {
      const int error = isDirectory ? EISDIR : errno;
      registeredCount.store(slot); // no file of that slot's last name was created
      ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::OutputFiles",
                    "Failed to open file for writing: ", finalName, ": ", Reason(error));
    }
    temporaries.push_back(temporary);
  }
}

OutputFiles::~OutputFiles() {
  RemoveTemporaries();
  if (const int number = pendingSignal.exchange(0)) EndWithSignal(number);
}

void OutputFiles::SetCommitHook(CommitHook hook) {
  commitHook.store(hook);
}

FileStream OutputFiles::openTemporary(size_t i) {
  // The stream opens the temporary by name and would report that name; a temporary that is gone (its
  // directory removed meanwhile) is reported here under the name the user gave.
  const int descriptor = open(temporaries[i].c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0)
    ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::openTemporary",
                  "Failed to open file for writing: ", finals[i], ": ", Reason(errno));
  close(descriptor);
  // A write of the stream that fails leaves its reason in errno for `finish`.
  errno = 0;
  return FileStream(temporaries[i], WriteBehindBytes);
}

void OutputFiles::finish(FileStream& stream, size_t i) {
  // The reason of a write that failed on the way, as that write left it (openTemporary cleared errno).
  int error = stream.good() ? 0 : errno;
  bool written = stream.good() && stream.file;
  auto failed = [&] {
    written = false;
    if (!error) error = errno;
  };
  if (stream.file) {
    // The permission bits of the file it replaces (of the file a symbolic link points to), else those a
    // new file gets: taken before the data goes to the disk, and before anyone can see the new file.
    struct stat info;
    const bool exists = stat(finals[i].c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (fchmod(fileno(stream.file), exists ? info.st_mode & 0777 : newFileModes[i]) != 0) failed();
    if (std::fflush(stream.file) != 0 || fsync(fileno(stream.file)) != 0) failed();
  }
  if (!stream.close()) failed();
  if (!written)
    ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::finish", "Failed to write file: ", finals[i],
                  error ? ": " : "", Reason(error));
}

void OutputFiles::commit() {
  // Awaited while a signal still removes the temporaries and ends the run, so that a run that waits for
  // another one's commit can be stopped like any other.
  const DirectoryLocks locks(finals);
  int expected = Writing;
  if (!state.compare_exchange_strong(expected, Committing)) {
    // A signal handler or an exit on another thread is removing the temporaries; it ends the process.
    for (;;) pause();
  }
  const size_t n = finals.size();
  OldFile old[MaxCount];
  for (size_t i = 0; i < n; i++) {
    if (const int error = Replace(temporaries[i], finals[i], i + 1 < n, old[i])) {
      for (size_t j = 0; j < i; j++) PutBack(temporaries[j], finals[j], old[j]);
      state.store(Writing); // the error exit removes the temporaries that are left
      ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::commit", "Failed to write file: ", finals[i], ": ",
                    Reason(error));
    }
    if (i + 1 < n)
      if (const CommitHook hook = commitHook.load()) hook(i);
  }
  for (size_t i = 0; i < n; i++) Discard(temporaries[i], old[i]);
  registeredCount.store(0);
  state.store(Idle);
  locks.sync();
  if (const int number = pendingSignal.exchange(0)) EndWithSignal(number);
}

} // namespace Orvel
