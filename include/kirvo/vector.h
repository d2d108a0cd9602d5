#ifndef KIRVO_VECTOR_H
#define KIRVO_VECTOR_H

#include "kirvo/defines.h"

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace kirvo {

/**
 * @brief SUNDIALS context of the calling thread.
 *
 * Every vector, matrix and solver made on a thread shares it. Created on first
 * use, freed when the thread ends or by releaseThreadResources(); it holds no
 * simulation state.
 * @throws std::bad_alloc when it cannot be made
 */
SUNContext sunContext();

/**
 * @brief Frees the calling thread's context and the blocks it keeps for the
 * integrators' clones of vectors.
 *
 * A thread ending does this by itself; a host calls it when it unloads a
 * plug-in. Nothing made on the thread may be in use any more: its next use of
 * the library starts afresh.
 */
void releaseThreadResources() noexcept;

namespace detail {
/** what the calling thread holds of the resources above */
struct ThreadResourceUse {
    bool context;
    /** blocks kept for clones */
    std::size_t blocks;
};
ThreadResourceUse threadResourceUse() noexcept;

struct NVectorDeleter {
    void operator()(N_Vector v) const noexcept;
};
} // namespace detail

/**
 * @brief Owned array of doubles with a serial N_Vector view on the same storage.
 *
 * Integrator and model code read and write the same numbers without copying.
 * Copies are deep and make their own view. A move hands over the storage
 * with its view (a growing std::vector of them keeps its views); the vector
 * moved from is empty and has no view until it is assigned again.
 */
class KrvVector {
  public:
    /** length zeros */
    explicit KrvVector(long length);
    KrvVector(KrvVector const &other);
    KrvVector(KrvVector &&other) noexcept = default;
    /** an equally long vector keeps its storage and view */
    KrvVector &operator=(KrvVector const &other);
    /** as the copy assignment; a vector of another length takes over other's */
    KrvVector &operator=(KrvVector &&other) noexcept;
    ~KrvVector() = default;

    /** @return the view, for integrator calls */
    N_Vector getNVector() const { return nvector.get(); }
    /** @return the first element, for raw model functions */
    realtype *data() { return values.data(); }
    const realtype *data() const { return values.data(); }
    long getLength() const { return static_cast<long>(values.size()); }
    /** @throws std::out_of_range */
    realtype &at(int index) { return values.at(static_cast<size_t>(index)); }
    /** @throws std::out_of_range */
    const realtype &at(int index) const {
        return values.at(static_cast<size_t>(index));
    }
    /** sets every element to 0 */
    void reset();

  private:
    /** re-makes the view over the current storage */
    void makeView();

    std::vector<realtype> values;
    std::unique_ptr<_generic_N_Vector, detail::NVectorDeleter> nvector;
};

/**
 * @brief Equally long KrvVectors with the plain array of their views, the form
 * the integrators take sensitivities in.
 */
class KrvVectorArray {
  public:
    /** length_outer zero vectors of length_inner elements each */
    KrvVectorArray(long length_inner, long length_outer);
    KrvVectorArray(KrvVectorArray const &other);
    KrvVectorArray &operator=(KrvVectorArray const &other);
    ~KrvVectorArray() = default;

    /**
     * @return the array of views; entry pos is the view of vector pos (kept
     * current also after a vector was assigned one of another length)
     */
    N_Vector *getNVectorArray();
    /** @throws std::out_of_range */
    N_Vector getNVector(int pos) const;
    /** @throws std::out_of_range */
    realtype *data(int pos);
    /** @throws std::out_of_range */
    const realtype *data(int pos) const;
    /** element ix of vector pos; @throws std::out_of_range (pos, then ix) */
    realtype &at(int ix, int pos);
    const realtype &at(int ix, int pos) const;
    /** vector pos; @throws std::out_of_range */
    KrvVector &operator[](int pos);
    const KrvVector &operator[](int pos) const;
    /** @return number of vectors */
    int getLength() const { return static_cast<int>(vectors.size()); }
    /** sets every element of every vector to 0 */
    void reset();

  private:
    void makeViewArray();

    std::vector<KrvVector> vectors;
    std::vector<N_Vector> nvectors;
};

} // namespace kirvo

#endif // KIRVO_VECTOR_H
