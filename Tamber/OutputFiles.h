#pragma once

#include "Tamber/Streams.h"

#include <string>
#include <vector>

namespace Orvel {

/// The output files of a run, written under temporary names and put in place together, so that a run
/// that fails or is stopped leaves the files of the final names as they were, never a cut file or a new
/// file beside an old one.
///
/// The constructor creates one empty temporary file beside each final name (in the same directory, so
/// that a rename moves it into place), which also finds out before any work whether the final names can be
/// written at all. The caller writes each temporary through the FileStream that `openTemporary` gives and
/// hands the stream to `finish`; `commit` then renames every temporary onto its final name, all or none:
/// commits of other processes to the same directory wait for it, and when one rename fails the files
/// already renamed are replaced by the old ones again. Temporaries that were not committed are removed
/// when the object goes, when the process ends on an error report or through `exit` (as a library or the
/// OpenMP runtime may call it), and on every signal whose default action ends the process (the signal
/// then ends the process as it would have; SIGPIPE and SIGXFSZ are left to the program, and an ignored or
/// handled signal stays so). One object at a time per process.
/// @code
///   Orvel::OutputFiles files({"r.tree", "r.density.tree"});
///   { Orvel::FileStream stream = files.openTemporary(0); ...; files.finish(stream, 0); }
///   { Orvel::FileStream stream = files.openTemporary(1); ...; files.finish(stream, 1); }
///   files.commit();
/// @endcode
class OutputFiles {
public:
  /// At most this many files in one set.
  static constexpr size_t MaxCount = 4;

  /// Creates the temporaries (readable by their owner only until `finish`). A final name that has no base
  /// name ("", "dir/", ".", ".."), that names a directory, or whose temporary cannot be created (no such
  /// directory, no permission, a name too long) ends the process with "Failed to open file for
  /// writing: ", the final name and the system's reason.
  explicit OutputFiles(const std::vector<std::string>& finalNames);
  /// Removes the temporaries that were not committed.
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  /// The temporary file that stands for final name i until the commit.
  const std::string& temporaryName(size_t i) const { return temporaries[i]; }

  /// A stream that writes temporary i from its start. A temporary that is gone (its directory was removed
  /// meanwhile) ends the process with "Failed to open file for writing: ", final name i and the reason.
  FileStream openTemporary(size_t i);

  /// Gives temporary i the permission bits of the file of final name i (of the file a symbolic link
  /// there points to), or those of a new file under the umask when there is none, flushes the stream,
  /// forces its data to the disk and closes it; a write that failed on the way, or in this step, ends the
  /// process with "Failed to write file: ", final name i and the system's reason where it is known.
  void finish(FileStream& stream, size_t i);

  /// Renames every temporary onto its final name (replacing what was there, a symbolic link itself and
  /// not the file it points to), holding an exclusive lock (flock) on each final name's directory, so that
  /// the commits of two processes never interleave; then forces the directory entries to the disk. Until
  /// the last rename has succeeded the old file of every name already renamed is kept under a hidden
  /// name, and a failed rename puts the old files back before it ends the process with "Failed to write
  /// file: ", the final name and the reason. A signal that arrives during the renames takes effect once
  /// they are done; one that arrives while the lock is awaited ends the run as before the commit.
  void commit();

  /// Called after each rename of a commit but the last with the number of the file just renamed; tests
  /// hold a commit there, between its renames. Null (the default) for none.
  using CommitHook = void (*)(size_t renamed);
  static void SetCommitHook(CommitHook hook);

private:
  std::vector<std::string> finals;
  std::vector<std::string> temporaries;
  /// The permission bits a new file of each final name gets under the umask.
  std::vector<unsigned int> newFileModes;
};

} // namespace Orvel
