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
/// written at all. The caller writes each temporary through a FileStream and hands the stream to `finish`;
/// `commit` then renames every temporary onto its final name. Temporaries that were not committed are
/// removed when the object goes, when the process ends on an error report, and on SIGINT, SIGTERM and
/// SIGHUP (the signal then ends the process as it would have). One object at a time per process.
/// @code
///   Orvel::OutputFiles files({"r.tree", "r.density.tree"});
///   { Orvel::FileStream stream(files.temporaryName(0)); ...; files.finish(stream, 0); }
///   { Orvel::FileStream stream(files.temporaryName(1)); ...; files.finish(stream, 1); }
///   files.commit();
/// @endcode
class OutputFiles {
public:
  /// At most this many files in one set.
  static constexpr size_t MaxCount = 4;

  /// Creates the temporaries. A final name that has no base name ("", "dir/", ".", ".."), that names a
  /// directory, or whose temporary cannot be created (no such directory, no permission, a name too
  /// long) ends the process with "Failed to open file for writing: " and the final name.
  explicit OutputFiles(const std::vector<std::string>& finalNames);
  /// Removes the temporaries that were not committed.
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  /// The temporary file that stands for final name i until the commit.
  const std::string& temporaryName(size_t i) const { return temporaries[i]; }

  /// Flushes the stream of temporary i, forces its data to the disk and closes it; a write that failed on
  /// the way, or in this step, ends the process with "Failed to write file: " and final name i.
  void finish(FileStream& stream, size_t i);

  /// Renames every temporary onto its final name (replacing what was there), then forces the directory
  /// entries to the disk. A signal that arrives meanwhile takes effect once all are renamed.
  void commit();

private:
  std::vector<std::string> finals;
  std::vector<std::string> temporaries;
};

} // namespace Orvel
