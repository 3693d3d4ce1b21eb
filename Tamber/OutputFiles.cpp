#include "Tamber/OutputFiles.h"

#include "Tamber/Message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace Orvel {

namespace {

constexpr const char* kFile = "Tamber/OutputFiles";

/// Who owns the temporaries. Writing: they exist and may be removed; Committing: they are being renamed
/// into place, and a signal waits until that is done; Removing: someone is removing them. The one
/// compare-and-exchange out of Writing decides between a commit, a signal and an error exit.
enum State : int { Idle, Writing, Committing, Removing };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "the signal handler reads the state");

std::atomic<int> state{Idle};
std::atomic<int> pendingSignal{0};
/// The temporaries' paths in plain buffers, so that a signal handler can remove them.
char registered[OutputFiles::MaxCount][PATH_MAX];
std::atomic<size_t> registeredCount{0};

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
  } else if (expected != Idle) {
    // A commit or a removal is under way (possibly on this very thread): it ends the process with this
    // signal once it is done.
    pendingSignal.store(number);
    errno = savedErrno;
    return;
  }
  EndWithSignal(number);
  errno = savedErrno;
}

void RemoveTemporariesOnError() {
  RemoveTemporaries();
}

/// Catches the terminating signals that have their default action (an ignored SIGHUP, as under nohup,
/// stays ignored), and ignores SIGXFSZ: beyond a file-size limit a write then fails, and the failure is
/// reported, instead of the process being killed in the middle of a file.
void InstallHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    if (sigaction(number, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
        previous.sa_handler == SIG_DFL)
      sigaction(number, &action, nullptr);
  }
  struct sigaction previous;
  if (sigaction(SIGXFSZ, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
      previous.sa_handler == SIG_DFL)
    std::signal(SIGXFSZ, SIG_IGN);
  Internal::SetExitCleanup(&RemoveTemporariesOnError);
}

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

/// Creates an empty file of a new name beside the final name, with the permissions a new file of the
/// final name would get, as registered slot `slot`; returns its path, or "" when none can be created
/// there. Each name is registered before the file is created, so that a signal can never leave a file
/// behind that it does not know of.
std::string CreateTemporary(const std::string& finalName, size_t slot) {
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
      Register(slot, name);
      const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor >= 0) {
        close(descriptor);
        return name;
      }
      if (errno != EEXIST) break; // EEXIST: left by an earlier process of the same number
    }
    if (errno != ENAMETOOLONG) return std::string();
    const long nameMax = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    if ((nameMax > 0 && base.size() > size_t(nameMax)) || finalName.size() >= size_t(PATH_MAX))
      return std::string();
  }
  return std::string();
}

} // namespace

OutputFiles::OutputFiles(const std::vector<std::string>& finalNames) : finals(finalNames) {
  assert(finals.size() <= MaxCount);
  assert(state.load() == Idle && registeredCount.load() == 0);
  InstallHandlers();
  state.store(Writing);
  for (const std::string& finalName : finals) {
    // A directory of that name could not be replaced by a file at the end.
    struct stat info;
    const bool isDirectory = lstat(finalName.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const size_t slot = temporaries.size();
    const std::string temporary = isDirectory ? std::string() : CreateTemporary(finalName, slot);
    if (temporary.empty()) {
      registeredCount.store(slot); // no file of that slot's last name was created
      ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::OutputFiles",
                    "Failed to open file for writing: ", finalName);
    }
    temporaries.push_back(temporary);
  }
}

OutputFiles::~OutputFiles() {
  RemoveTemporaries();
  if (const int number = pendingSignal.exchange(0)) EndWithSignal(number);
}

void OutputFiles::finish(FileStream& stream, size_t i) {
  const bool synced = stream.file && std::fflush(stream.file) == 0 && fsync(fileno(stream.file)) == 0;
  if (!stream.close() || !synced)
    ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::finish", "Failed to write file: ", finals[i]);
}

void OutputFiles::commit() {
  int expected = Writing;
  if (!state.compare_exchange_strong(expected, Committing)) {
    // A signal handler on another thread is removing the temporaries; it ends the process.
    for (;;) pause();
  }
  for (size_t i = 0; i < finals.size(); i++)
    if (std::rename(temporaries[i].c_str(), finals[i].c_str()) != 0) {
      state.store(Writing); // the error exit removes what is left
      ExitWithError(kFile, __LINE__, "Orvel::OutputFiles::commit", "Failed to write file: ", finals[i]);
    }
  registeredCount.store(0);
  state.store(Idle);
  // The new directory entries survive a crash only once their directories are on the disk.
  std::vector<std::string> directories;
  for (const std::string& finalName : finals) {
    const std::string directory = DirectoryPart(finalName);
    if (std::find(directories.begin(), directories.end(), directory) != directories.end()) continue;
    directories.push_back(directory);
    const int descriptor =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
      fsync(descriptor);
      close(descriptor);
    }
  }
  if (const int number = pendingSignal.exchange(0)) EndWithSignal(number);
}

} // namespace Orvel
