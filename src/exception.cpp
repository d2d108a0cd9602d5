#include "kirvo/exception.h"

#include "kirvo/symbolic_functions.h"

#include "kept_exceptions.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kirvo {

namespace {

void vprintMsg(FILE *stream, const char *kind, const char *identifier,
               const char *format, va_list args) {
    if (identifier != nullptr && identifier[0] != '\0')
        std::fprintf(stream, "[%s] %s: ", kind, identifier);
    else
        std::fprintf(stream, "[%s] ", kind);
    std::vfprintf(stream, format, args);
    std::fputc('\n', stream);
}

// backtrace_symbols and __cxa_demangle hand out memory from malloc, so it must go back through
// free, not delete.
struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

} // namespace

void printErrMsgIdAndTxt(const char *identifier, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintMsg(stderr, "Error", identifier, format, args);
    va_end(args);
}

void printWarnMsgIdAndTxt(const char *identifier, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintMsg(stdout, "Warning", identifier, format, args);
    va_end(args);
}

std::exception_ptr *&detail::activeExceptionSlot() noexcept {
    // a plain pointer: no destructor to register for the thread
    thread_local std::exception_ptr *slot = nullptr;
    return slot;
}

// checkFiniteReport calls through the warning pointer, so a handler assigned here also receives
// its warnings.
msgIdAndTxtFp errMsgIdAndTxt = &printErrMsgIdAndTxt;
msgIdAndTxtFp warnMsgIdAndTxt = &printWarnMsgIdAndTxt;

KrvException::KrvException(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // A text longer than the buffer is cut, still with a terminating zero.
    std::vsnprintf(msg, sizeof(msg), fmt, args);
    va_end(args);
    trace[0] = '\0';
    // Two of the 12 frames are skipped when printing, so the trace shows at most ten, numbered
    // from 0.
    storeBacktrace(12);
    // keeps the call above from becoming a jump, which would drop this
    // frame from the stack and make the trace skip the raise point
    asm volatile("" ::: "memory");
}

const char *KrvException::what() const noexcept { return msg; }

const char *KrvException::backtraceText() const { return trace; }

void KrvException::storeBacktrace(int nMaxEntries) {
    int const n = nMaxEntries > 0 ? nMaxEntries : 0;
    // A sanitizer's interceptor of backtrace() puts frames of its own in
    // front; capture a few more and count from this function's frame, found
    // through the return address into the caller.
    int const slack = 4;
    std::vector<void *> raw(static_cast<size_t>(n + slack));
    int const nRaw = backtrace(raw.data(), n + slack);
    int first = 0;
    // The search starts at entry 1 because the entry before the match becomes frame 0. A match at
    // raw[3] gives first = 2, dropping two foreign frames in front. Without a match first stays 0
    // and the capture is used as it came.
    void *const intoCaller = __builtin_return_address(0);
    for (int i = 1; i < nRaw && i <= slack; ++i)
        if (raw[static_cast<size_t>(i)] == intoCaller) {
            first = i - 1;
            break;
        }
    int const nFrames = std::min(nRaw - first, n);
    void **const callstack = raw.data() + first;
    // The result is one block that holds the pointers and their strings, so a single free releases
    // it.
    std::unique_ptr<char *, FreeDeleter> symbols(
        backtrace_symbols(callstack, nFrames));
    if (nFrames > 0 && !symbols)
        throw std::bad_alloc();

    std::string text;
    char line[1024];
    // frame 0 is this function, frame 1 the constructor
    for (int i = 2; i < nFrames; ++i) {
        void *const addr = callstack[i];
        Dl_info info;
        if (dladdr(addr, &info) && info.dli_sname) {
            char *demangled = nullptr;
            // The status stays at -1 when no demangling is tried, so a name without a leading
            // underscore, such as that of a C function, is printed unchanged.
            int status = -1;
            if (info.dli_sname[0] == '_')
                demangled = abi::__cxa_demangle(info.dli_sname, nullptr,
                                                nullptr, &status);
            std::unique_ptr<char, FreeDeleter> owned(demangled);
            const char *name =
                (status == 0 && demangled) ? demangled : info.dli_sname;
            std::snprintf(line, sizeof(line), "%-3d %*p %s + %zd\n", i - 2,
                          18, addr, name,
                          static_cast<ssize_t>(static_cast<char *>(addr) -
                                               static_cast<char *>(
                                                   info.dli_saddr)));
        } else {
            // No symbol name is known for this address, so the line falls back on the text from
            // backtrace_symbols.
            std::snprintf(line, sizeof(line), "%-3d %*p %s\n", i - 2, 18,
                          addr, symbols.get()[i]);
        }
        text += line;
    }
    // the stack held at least n frames: the capture filled its array
    if (nFrames == n)
        text += "[truncated]\n";
    std::snprintf(trace, sizeof(trace), "%s", text.c_str());
}

CvodeException::CvodeException(int error_code, const char *function)
    : KrvException("Cvode routine %s failed with error code %i", function,
                   error_code) {}

IDAException::IDAException(int error_code, const char *function)
    : KrvException("IDA routine %s failed with error code %i", function,
                   error_code) {}

// The message is fixed; callers read the reason and the time reached from error_code and time.
IntegrationFailure::IntegrationFailure(int code, realtype t)
    : KrvException("KIRVO failed to integrate the forward problem"),
      error_code(code), time(t) {}

IntegrationFailureB::IntegrationFailureB(int code, realtype t)
    : KrvException("KIRVO failed to integrate the backward problem"),
      error_code(code), time(t) {}

NewtonFailure::NewtonFailure(int code, const char *function)
    : KrvException("NewtonSolver routine %s failed with error code %i",
                   function, code),
      error_code(code) {}

int checkFiniteReport(std::ptrdiff_t N, const realtype *array,
                      const char *fun) {
    // whole finite blocks are passed by the fast scan, so that a long
    // array is not read value by value up to its first bad entry
    constexpr std::ptrdiff_t block = 4096;
    std::ptrdiff_t start = 0;
    while (N - start > block && allFinite(block, array + start))
        start += block;
    for (std::ptrdiff_t i = start; i < N; ++i) {
        if (isNaN(array[i])) {
            warnMsgIdAndTxt("KIRVO:mex:NaN",
                            "KIRVO encountered a NaN value at index %td of "
                            "%td in %s! Trying to recover ... ",
                            i, N, fun);
            return 1;
        }
        if (isInf(array[i])) {
            warnMsgIdAndTxt("KIRVO:mex:Inf",
                            "KIRVO encountered an Inf value at index %td of "
                            "%td in %s! Trying to recover ... ",
                            i, N, fun);
            return 1;
        }
    }
    return 0;
}

} // namespace kirvo
