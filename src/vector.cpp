#include "kirvo/vector.h"

#include <algorithm>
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
