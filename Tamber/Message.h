#pragma once

#include <atomic>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>

namespace Orvel {

// Where a report's label and line come from.
// - Label: each reporting file names it once, in a constant (`kFile` in a source file, a `k...File` constant
//   of its namespace in a header), and every site of the file passes that constant. The label is the
//   source name the system's reports have always carried, which for some files is not their own path.
//   These are all the files that borrow the label of another:
//     "Wendelgrid/Wendel"      Wendelgrid/Reconstructor.{h,inl}, Wendelgrid/ToUnitCube.cpp
//     "Wendelgrid/Wendelgrid"  Wendelgrid/Samples.cpp (ReadSamples), Wendelgrid/Pipeline.{inl,cpp} (the
//                              driver's checks and set-up, `DriverReports::File`)
//     "Include/GridSamples"    Include/TreeSplatter.{h,inl}, Include/TreeEstimator.inl
//     "Include/Hat.scalars"    Include/Hat.products.inl (the wedge operator's thread check)
//     "Tamber/RegularTree"     Tamber/NeighborKey.{h,inl}
//     "Tamber/PlyFile"         Tamber/PlyItems.{inl,cpp}
//   Every other file reports under its own path. Code moved to a new file keeps its label, and the new
//   file joins this list.
// - Line: a site passes a literal number where its report is one of the system's documented messages,
//   which users' scripts and the tests match whole, line included; that number is part of the message and
//   stays when the file is edited. Every other site passes __LINE__, and its number is free.

namespace Internal {
/// Writes a report in the system's three-line layout to `stream` (see ComposeMessage); allocates nothing
/// itself, so that a report written to a fixed buffer needs no memory.
template <typename... Args>
void WriteMessage(std::ostream& stream, const char* tag, const char* file, int line, const char* function,
                  const Args&... args) {
  // Wide enough for the longest tag, "[EXCEPTION]", and the space after it.
  static constexpr char Blanks[] = "                ";
  const std::streamsize indent = std::streamsize(std::strlen(tag) + 1);
  stream << tag << ' ' << file << " (Line " << line << ")\n";
  stream.write(Blanks, indent) << function << '\n';
  stream.write(Blanks, indent);
  ((stream << args), ...);
}
} // namespace Internal

/// Composes a report in the system's three-line layout:
///   "<tag> <file> (Line <line>)", then the function name, then the message arguments streamed one after
///   another with nothing between them; lines two and three are indented by the tag's length plus one.
/// No newline ends the third line; the emitters add one.
/// @param tag "[WARNING]", "[ERROR]" or "[EXCEPTION]".
/// @param file the raising site's source file below the source tree, without extension ("Tamber/PlyFile").
/// @param line the raising site's source line, passed as a constant by the site.
/// @param function the qualified name of the raising function.
template <typename... Args>
std::string ComposeMessage(const char* tag, const char* file, int line, const char* function,
                           const Args&... args) {
  std::ostringstream stream;
  Internal::WriteMessage(stream, tag, file, line, function, args...);
  return stream.str();
}

namespace Internal {
/// The start of an error report: waits at the one process-wide gate of the error exit, which is never
/// released, so that only the first caller goes on (callers on other threads wait there until the process
/// has ended), and returns a stream over a fixed buffer reserved at start-up. The report is composed into
/// that buffer, so that it is printed whole when the memory is exhausted (the case that most needs it);
/// a report longer than the buffer is cut and ends in "[...]".
std::ostream& BeginErrorReport();

/// Prints the report composed since BeginErrorReport and a newline to standard error, runs the exit
/// clean-up (if one is set), flushes the C++ streams and every C file and ends the process with exit
/// status 1 through std::_Exit, so that no two threads run the exit sequence while static destructors
/// run. Only the caller of BeginErrorReport may call it.
[[noreturn]] void EndProcessWithError();

/// A function that the error exit calls once its report is printed, before the process ends: the clean-up
/// of files that must not outlive a failed run. It runs under the gate and must not report errors itself.
using ExitCleanup = void (*)();
void SetExitCleanup(ExitCleanup cleanup);

#ifdef WENDELGRID_FUZZ_HOOKS
/// Fuzz builds only (the macro WENDELGRID_FUZZ_HOOKS is defined by the fuzz target's build and nowhere
/// else): while a handler is set, every error report goes to it instead of ending the process. The
/// handler must not return; the fuzz target's handler throws, so that an input that ends in an orderly
/// error finishes that input instead of the fuzzing process. A handler that returns aborts the process.
using ErrorHandler = void (*)(const std::string& report);
void SetErrorHandler(ErrorHandler handler);
/// True while a handler is set: the error exit then composes with ComposeMessage and calls it.
bool HasErrorHandler();
[[noreturn]] void HandleError(const std::string& report);
#endif
} // namespace Internal

namespace Internal {
/// The warning emitter of one argument list. Args are decayed types, so that every call site whose
/// arguments differ only in the lengths of their string literals reaches the same emitter and its lock.
template <typename... Args>
void EmitDecayedWarning(const char* file, int line, const char* function, const Args&... args) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::cerr << ComposeMessage("[WARNING]", file, line, function, args...) << std::endl;
}
} // namespace Internal

/// Writes a "[WARNING]" report and a newline to standard error and returns. Each emitter (one per
/// argument list, a string literal counting as a C string whatever its length) serialises its output
/// with a mutex of its own, so the lines of one report never interleave with another report of the same
/// argument list, from whichever call site.
template <typename... Args>
void EmitWarning(const char* file, int line, const char* function, const Args&... args) {
  Internal::EmitDecayedWarning<std::decay_t<const Args>...>(file, line, function, args...);
}

/// Writes an "[ERROR]" report and a newline to standard error, runs the exit clean-up (if one is set) and
/// ends the process with exit status 1. C files are flushed. The report is composed without allocating
/// (into a buffer reserved at start-up), so that it is whole when memory has run out. Never returns.
template <typename... Args>
[[noreturn]] void ExitWithError(const char* file, int line, const char* function, const Args&... args) {
#ifdef WENDELGRID_FUZZ_HOOKS
  if (Internal::HasErrorHandler())
    Internal::HandleError(ComposeMessage("[ERROR]", file, line, function, args...));
#endif
  Internal::WriteMessage(Internal::BeginErrorReport(), "[ERROR]", file, line, function, args...);
  Internal::EndProcessWithError();
}

/// The exception of the system: its text is the full "[EXCEPTION]" report.
class Exception : public std::exception {
public:
  template <typename... Args>
  Exception(const char* file, int line, const char* function, const Args&... args)
      : message(ComposeMessage("[EXCEPTION]", file, line, function, args...)) {}
  Exception(const Exception&) = default;
  ~Exception() override = default;

  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

/// Throws an Orvel::Exception carrying the composed "[EXCEPTION]" report. Never returns.
template <typename... Args>
[[noreturn]] void ThrowException(const char* file, int line, const char* function, const Args&... args) {
  throw Exception(file, line, function, args...);
}

/// A flag for a site that warns only once in the process: the first call of `firstTime` returns true,
/// every later call (from any thread) false; the test and the clearing are one atomic step.
class OnceFlag {
public:
  bool firstTime() { return flag.exchange(false); }

private:
  std::atomic<bool> flag{true};
};

} // namespace Orvel
