#include "kirvo/vector.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace kirvo {

namespace {

/** Owns the context of one thread. */
struct ThreadContext {
    ThreadContext() {
        if (SUNContext_Create(nullptr, &ctx) != 0 || ctx == nullptr)
            throw std::bad_alloc();
    }
    ~ThreadContext() { SUNContext_Free(&ctx); }
    ThreadContext(ThreadContext const &) = delete;
    ThreadContext &operator=(ThreadContext const &) = delete;

    SUNContext ctx = nullptr;
};

} // namespace

SUNContext sunContext() {
    thread_local ThreadContext context;
    return context.ctx;
}

namespace {

/**
 * Vectors the integrators cloned from ours and destroyed again, kept per
 * thread for their next clones. An adjoint run clones two vectors for every
 * step of a checkpoint interval, per stretch between events: from the pool
 * that costs neither the four allocations of a clone nor its copy of the
 * operations table. Bounded; what does not fit is destroyed as before.
 */
class VectorPool {
  public:
    VectorPool() { alive() = true; }
    ~VectorPool() {
        alive() = false;
        for (Bucket &b : buckets_)
            for (N_Vector v : b.vectors)
                N_VDestroy_Serial(v);
    }
    VectorPool(VectorPool const &) = delete;
    VectorPool &operator=(VectorPool const &) = delete;

    static VectorPool *get() {
        // none while the thread's pool is being destroyed, or after
        if (!alive() && constructed())
            return nullptr;
        thread_local VectorPool pool;
        constructed() = true;
        return &pool;
    }

    /** a pooled vector like w (length, context, operations), or null */
    N_Vector take(N_Vector w) {
        Bucket *b = find(NV_LENGTH_S(w), w->sunctx);
        if (!b || b->vectors.empty())
            return nullptr;
        N_Vector v = b->vectors.back();
        b->vectors.pop_back();
        --count_;
        doubles_ -= static_cast<std::size_t>(b->length);
        if (std::memcmp(v->ops, w->ops, sizeof *v->ops) != 0)
            N_VCopyOps(w, v);
        return v;
    }

    /** false when v is not a vector of its own data or the pool is full */
    bool keep(N_Vector v) {
        sunindextype const n = NV_LENGTH_S(v);
        if (!NV_OWN_DATA_S(v) || NV_DATA_S(v) == nullptr || n <= 0 || count_ >= maxVectors ||
            doubles_ + static_cast<std::size_t>(n) > maxDoubles)
            return false;
        Bucket *b = find(n, v->sunctx);
        if (!b) {
            buckets_.push_back({n, v->sunctx, {}});
            b = &buckets_.back();
        }
        b->vectors.push_back(v);
        ++count_;
        doubles_ += static_cast<std::size_t>(n);
        return true;
    }

  private:
    struct Bucket {
        sunindextype length;
        SUNContext ctx;
        std::vector<N_Vector> vectors;
    };

    Bucket *find(sunindextype n, SUNContext ctx) {
        for (Bucket &b : buckets_)
            if (b.length == n && b.ctx == ctx)
                return &b;
        return nullptr;
    }

    static bool &alive() {
        thread_local bool flag = false;
        return flag;
    }
    static bool &constructed() {
        thread_local bool flag = false;
        return flag;
    }

    // about 3 MiB kept at most, headers and operations tables included
    static constexpr std::size_t maxVectors = 4096;
    static constexpr std::size_t maxDoubles = std::size_t{1} << 17;
    std::vector<Bucket> buckets_;
    std::size_t count_ = 0;
    std::size_t doubles_ = 0;
};

N_Vector clonePooled(N_Vector w) {
    if (VectorPool *pool = VectorPool::get())
        if (N_Vector v = pool->take(w))
            return v;
    return N_VClone_Serial(w);
}

void destroyPooled(N_Vector v) {
    if (v == nullptr)
        return;
    VectorPool *pool = VectorPool::get();
    if (!pool || !pool->keep(v))
        N_VDestroy_Serial(v);
}

} // namespace

namespace detail {
void NVectorDeleter::operator()(N_Vector v) const noexcept {
    // the view never owns its data, so this leaves the storage alone
    N_VDestroy_Serial(v);
}
} // namespace detail

KrvVector::KrvVector(long length) : values(static_cast<size_t>(length), 0.0) {
    makeView();
}

KrvVector::KrvVector(KrvVector const &other) : values(other.values) {
    makeView();
}

KrvVector &KrvVector::operator=(KrvVector const &other) {
    if (this == &other)
        return *this;
    if (values.size() == other.values.size()) {
        // same storage, so views handed out earlier stay valid
        std::copy(other.values.begin(), other.values.end(), values.begin());
        return *this;
    }
    values = other.values;
    makeView();
    return *this;
}

void KrvVector::reset() { std::fill(values.begin(), values.end(), 0.0); }

void KrvVector::makeView() {
    nvector.reset();
    N_Vector v = N_VMake_Serial(static_cast<sunindextype>(values.size()),
                                values.data(), sunContext());
    if (v == nullptr)
        throw std::bad_alloc();
    // what the integrators clone from this view comes from the pool
    v->ops->nvclone = clonePooled;
    v->ops->nvdestroy = destroyPooled;
    nvector.reset(v);
}

KrvVectorArray::KrvVectorArray(long length_inner, long length_outer)
    : vectors(static_cast<size_t>(length_outer), KrvVector(length_inner)) {
    makeViewArray();
}

KrvVectorArray::KrvVectorArray(KrvVectorArray const &other)
    : vectors(other.vectors) {
    makeViewArray();
}

KrvVectorArray &KrvVectorArray::operator=(KrvVectorArray const &other) {
    if (this != &other) {
        vectors = other.vectors;
        makeViewArray();
    }
    return *this;
}

void KrvVectorArray::makeViewArray() {
    nvectors.assign(vectors.size(), nullptr);
    for (size_t i = 0; i < vectors.size(); ++i)
        nvectors.at(i) = vectors.at(i).getNVector();
}

N_Vector *KrvVectorArray::getNVectorArray() {
    // an element assigned a vector of another length has a new view
    for (size_t i = 0; i < vectors.size(); ++i)
        nvectors[i] = vectors[i].getNVector();
    return nvectors.data();
}

N_Vector KrvVectorArray::getNVector(int pos) const {
    return vectors.at(static_cast<size_t>(pos)).getNVector();
}

realtype *KrvVectorArray::data(int pos) {
    return vectors.at(static_cast<size_t>(pos)).data();
}

const realtype *KrvVectorArray::data(int pos) const {
    return vectors.at(static_cast<size_t>(pos)).data();
}

realtype &KrvVectorArray::at(int ix, int pos) {
    return vectors.at(static_cast<size_t>(pos)).at(ix);
}

const realtype &KrvVectorArray::at(int ix, int pos) const {
    return vectors.at(static_cast<size_t>(pos)).at(ix);
}

KrvVector &KrvVectorArray::operator[](int pos) {
    return vectors.at(static_cast<size_t>(pos));
}

const KrvVector &KrvVectorArray::operator[](int pos) const {
    return vectors.at(static_cast<size_t>(pos));
}

void KrvVectorArray::reset() {
    for (auto &v : vectors)
        v.reset();
}

} // namespace kirvo
