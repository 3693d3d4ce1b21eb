#include "Tamber/Message.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <streambuf>

namespace Orvel::Internal {

#ifdef WENDELGRID_FUZZ_HOOKS
namespace {
std::atomic<ErrorHandler> errorHandler{nullptr};
} // namespace

void SetErrorHandler(ErrorHandler handler) {
  errorHandler.store(handler);
}

bool HasErrorHandler() {
  return errorHandler.load() != nullptr;
}

[[noreturn]] void HandleError(const std::string& report) {
  errorHandler.load()(report);
  std::abort();
}
#endif

namespace {
std::atomic<ExitCleanup> exitCleanup{nullptr};

/// The gate of the error exit: plain data, initialised before any code runs and never destroyed, so that
/// a thread that arrives while the process is ending finds a valid mutex to wait on, whatever static
/// destructors do meanwhile, and so that taking it allocates nothing.
pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;

/// Room for the longest reports (a few paths of up to 4096 bytes) many times over.
constexpr size_t ReportCapacity = 16384;
constexpr char CutMark[] = " [...]";
/// The error report's text: static storage, zero before any code runs.
char reportText[ReportCapacity];
/// Touched once at start-up, so that the pages are the process's own before memory can run out.
const bool reportTextTouched = [] {
  volatile char* text = reportText;
  for (size_t i = 0; i < ReportCapacity; i += 1024) text[i] = '\0';
  return true;
}();

/// The stream buffer of the error report: the fixed array above, written from its start; what does not
/// fit is dropped and the report ends in a mark.
class ReportBuffer : public std::streambuf {
public:
  ReportBuffer() { setp(reportText, reportText + ReportCapacity - sizeof(CutMark)); }
  /// The length of the report, the mark included when some of it was dropped.
  size_t finish() {
    size_t n = size_t(pptr() - pbase());
    if (cut) {
      std::memcpy(reportText + n, CutMark, sizeof(CutMark) - 1);
      n += sizeof(CutMark) - 1;
    }
    return n;
  }

protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) cut = true;
    return traits_type::not_eof(c); // dropped, not an error, so that the next argument is still written
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize room = epptr() - pptr();
    const std::streamsize taken = n < room ? n : room;
    std::memcpy(pptr(), s, size_t(taken));
    pbump(int(taken));
    if (taken < n) cut = true;
    return n;
  }

private:
  bool cut = false;
};

/// The buffer and its stream, built in static storage by the first error report and never destroyed:
/// nothing to allocate, nothing to register for the exit, and usable from static initialisers on.
alignas(ReportBuffer) unsigned char reportBufferStorage[sizeof(ReportBuffer)];
alignas(std::ostream) unsigned char reportStreamStorage[sizeof(std::ostream)];
ReportBuffer* reportBuffer = nullptr;
} // namespace

void SetExitCleanup(ExitCleanup cleanup) {
  exitCleanup.store(cleanup);
}

std::ostream& BeginErrorReport() {
  (void)reportTextTouched;
  pthread_mutex_lock(&gate); // never unlocked: later callers wait here until the process has ended
  reportBuffer = new (reportBufferStorage) ReportBuffer;
  return *new (reportStreamStorage) std::ostream(reportBuffer);
}

[[noreturn]] void EndProcessWithError() {
  const size_t size = reportBuffer->finish();
  std::cerr.write(reportText, std::streamsize(size)).put('\n').flush();
  if (ExitCleanup cleanup = exitCleanup.load()) cleanup();
  std::cout.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

} // namespace Orvel::Internal
