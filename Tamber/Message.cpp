#include "Tamber/Message.h"

#include <cstdio>
#include <cstdlib>

namespace Orvel::Internal {

#ifdef WENDELGRID_FUZZ_HOOKS
namespace {
std::atomic<ErrorHandler> errorHandler{nullptr};
} // namespace

void SetErrorHandler(ErrorHandler handler) {
  errorHandler.store(handler);
}
#endif

namespace {
std::atomic<ExitCleanup> exitCleanup{nullptr};
} // namespace

void SetExitCleanup(ExitCleanup cleanup) {
  exitCleanup.store(cleanup);
}

[[noreturn]] void EndProcessWithError(const std::string& report) {
#ifdef WENDELGRID_FUZZ_HOOKS
  if (ErrorHandler handler = errorHandler.load()) {
    handler(report);
    std::abort();
  }
#endif
  // Allocated once and never destroyed: a thread that arrives while the process is ending must find a
  // valid mutex to wait on, whatever static destructors do meanwhile.
  static std::mutex* const gate = new std::mutex;
  gate->lock(); // never unlocked: later callers wait here until the process has ended
  std::cerr << report << std::endl;
  if (ExitCleanup cleanup = exitCleanup.load()) cleanup();
  std::cout.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

} // namespace Orvel::Internal
