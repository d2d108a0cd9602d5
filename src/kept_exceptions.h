#ifndef KIRVO_SRC_KEPT_EXCEPTIONS_H
#define KIRVO_SRC_KEPT_EXCEPTIONS_H

// Exceptions raised in code the integrators call. CVODES and IDAS are C: no
// exception may unwind through their frames. A callback keeps it and returns
// the integrator's failure flag; the wrapper raises it again once the
// integrator has returned. Where it is kept: the slot of the integrator call
// running on this thread, which the wrapper names for the call's duration.

#include <exception>

namespace kirvo::detail {

/** the slot of the integrator call running on this thread, or null */
std::exception_ptr *&activeExceptionSlot() noexcept;

/** Names slot for the integrator call in its scope (calls may nest). */
class IntegratorCallScope {
  public:
    explicit IntegratorCallScope(std::exception_ptr &slot) noexcept
        : outer_(activeExceptionSlot()) {
        activeExceptionSlot() = &slot;
    }
    ~IntegratorCallScope() { activeExceptionSlot() = outer_; }
    IntegratorCallScope(IntegratorCallScope const &) = delete;
    IntegratorCallScope &operator=(IntegratorCallScope const &) = delete;

  private:
    std::exception_ptr *outer_;
};

/**
 * For a catch block of code an integrator calls: keeps the exception being
 * handled in slot, or without one in the active slot, unless one is kept
 * there already (the first tells what went wrong).
 * @return false where there is no slot (not called by an integrator: the
 * caller may let it pass)
 */
inline bool keepCurrentException(std::exception_ptr *slot = nullptr) noexcept {
    if (slot == nullptr)
        slot = activeExceptionSlot();
    if (slot == nullptr)
        return false;
    if (!*slot)
        *slot = std::current_exception();
    return true;
}

/** raises the exception kept in slot, which is then empty again */
inline void rethrowKept(std::exception_ptr &slot) {
    if (!slot)
        return;
    std::exception_ptr kept = slot;
    slot = nullptr;
    std::rethrow_exception(kept);
}

/**
 * A callback's body: its result, or for an exception the integrators'
 * unrecoverable failure (-1), the exception kept for the wrapper. Called
 * directly, outside any integrator, the exception passes.
 */
template <typename Body> int callbackResult(Body &&body) {
    try {
        return body();
    } catch (...) {
        if (!keepCurrentException())
            throw;
        return -1;
    }
}

} // namespace kirvo::detail

#endif // KIRVO_SRC_KEPT_EXCEPTIONS_H
