#ifndef KIRVO_EXCEPTION_H
#define KIRVO_EXCEPTION_H

#include "kirvo/defines.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

namespace kirvo {

/**
 * Message sink: identifier (may be null or empty), printf format, arguments.
 * The attribute has the compiler check every call's arguments against its
 * format.
 */
typedef void (*msgIdAndTxtFp)(const char *identifier, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/** Default error printer: "[Error] <id>: <text>\n" to standard error. */
void printErrMsgIdAndTxt(const char *identifier, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/** Default warning printer: "[Warning] <id>: <text>\n" to standard output. */
void printWarnMsgIdAndTxt(const char *identifier, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/** Where errors leave the core; a host points this at its own function. */
extern msgIdAndTxtFp errMsgIdAndTxt;
/** Where warnings leave the core; a host points this at its own function. */
extern msgIdAndTxtFp warnMsgIdAndTxt;

/**
 * @brief Base of every error raised by the core.
 *
 * Holds a printf-formatted message (at most 499 characters) and a back-trace
 * of the raise point (at most 10 frames, at most 499 characters), both taken
 * at construction.
 */
class KrvException : public std::exception {
  public:
    /** Formats the message, then captures the back-trace. */
    __attribute__((noinline)) explicit KrvException(const char *fmt, ...)
        __attribute__((format(printf, 2, 3)));

    /** @return the message */
    const char *what() const noexcept override;

    /** @return the back-trace text */
    const char *backtraceText() const;

    /**
     * @brief Fills trace from at most nMaxEntries stack frames; the two
     * innermost (this function and the constructor) are left out.
     */
    __attribute__((noinline)) void storeBacktrace(int nMaxEntries);

    char msg[500];
    char trace[500];
};

/** A CVODES routine returned a failure flag. */
class CvodeException : public KrvException {
  public:
    CvodeException(int error_code, const char *function);
};

/** An IDAS routine returned a failure flag. */
class IDAException : public KrvException {
  public:
    IDAException(int error_code, const char *function);
};

/** The forward integration failed at time t. */
class IntegrationFailure : public KrvException {
  public:
    IntegrationFailure(int code, realtype t);
    int error_code;
    realtype time;
};

/** The backward integration failed at time t. */
class IntegrationFailureB : public KrvException {
  public:
    IntegrationFailureB(int code, realtype t);
    int error_code;
    realtype time;
};

/** A Newton solver step failed. */
class NewtonFailure : public KrvException {
  public:
    NewtonFailure(int code, const char *function);
    int error_code;
};

/**
 * @brief An error of the host program raised inside the core, carried
 * through it untouched.
 *
 * A host's message function may end a call with an error of the host's own
 * (a warning the user turned into an error). The host's side wraps that
 * error in this, and its entry point raises it again once the run has
 * released its memory. It is no std::exception, so that no handler in the
 * core takes it for a failure of its own: every one lets it pass.
 */
class HostException {
  public:
    explicit HostException(std::exception_ptr hostError) noexcept
        : hostError_(std::move(hostError)) {}
    /** raises the host's own error */
    [[noreturn]] void rethrowHostError() const { std::rethrow_exception(hostError_); }

  private:
    std::exception_ptr hostError_;
};

/** checkFinite's report of the first entry that is not finite */
int checkFiniteReport(std::ptrdiff_t N, const realtype *array,
                      const char *fun);

/**
 * True when no entry of array[0..N-1] is NaN or +-Inf. Called on every
 * right-hand side and Jacobian, so one branch-free pass over the bits: an
 * exponent field of all ones (NaN, Inf) carries into the top bit when one
 * more is added to it, and the top bits are or-ed together.
 */
inline bool allFinite(std::ptrdiff_t N, const realtype *array) {
    static_assert(sizeof(realtype) == sizeof(std::uint64_t), "double precision");
    constexpr std::uint64_t exponent = 0x7ff0000000000000ULL;
    constexpr std::uint64_t one = 0x0010000000000000ULL;
    std::uint64_t carry = 0;
    for (std::ptrdiff_t i = 0; i < N; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, array + i, sizeof bits);
        carry |= (bits & exponent) + one;
    }
    return (carry >> 63) == 0;
}

/**
 * @brief Scans array[0..N-1] for the first NaN or Inf.
 *
 * Warns "KIRVO:mex:NaN" or "KIRVO:mex:Inf" naming its index and fun. The
 * length is as wide as a pointer: result arrays may hold more than an int
 * can count. N <= 0 scans nothing.
 * @return 1 when a value is not finite, else 0
 */
inline int checkFinite(std::ptrdiff_t N, const realtype *array,
                       const char *fun) {
    return allFinite(N, array) ? 0 : checkFiniteReport(N, array, fun);
}

} // namespace kirvo

#endif // KIRVO_EXCEPTION_H
