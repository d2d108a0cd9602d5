#include "kirvo/vector.h"

#include "kept_exceptions.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace kirvo {

namespace {

N_Vector clonePooled(N_Vector w) noexcept;
void destroyPooled(N_Vector v) noexcept;

/**
 * The integrators' clones of our vectors. CVODES keeps two of them for every
 * step of a checkpoint interval of an adjoint run, per stretch between
 * events, and reads them at every backward step. A serial clone of its own
 * is four allocations, most of it its copy of the operations table; ours is
 * one block (vector, content, numbers) sharing one table, which keeps that
 * store a third to a fifth of the size. Blocks freed by the integrators are
 * kept per thread for their next clones, within bounds.
 */
struct Block {
    _generic_N_Vector vector;
    _N_VectorContent_Serial content;
    // the numbers follow, at a multiple of 16 bytes
};
constexpr std::size_t blockHeader = (sizeof(Block) + 15) / 16 * 16;

/** the operations of every block: those of a serial vector, with ours to clone and destroy */
_generic_N_Vector_Ops *sharedOperations() {
    static _generic_N_Vector_Ops ops = [] {
        N_Vector v = N_VNewEmpty_Serial(0, sunContext());
        if (v == nullptr)
            throw std::bad_alloc();
        _generic_N_Vector_Ops copy = *v->ops;
        N_VDestroy_Serial(v);
        copy.nvclone = clonePooled;
        copy.nvdestroy = destroyPooled;
        return copy;
    }();
    return &ops;
}

bool isBlock(N_Vector v) { return v->ops == sharedOperations(); }

realtype *blockData(N_Vector v) {
    return reinterpret_cast<realtype *>(reinterpret_cast<char *>(v) + blockHeader);
}

N_Vector newBlock(sunindextype n, SUNContext ctx) {
    void *memory = std::malloc(blockHeader + static_cast<std::size_t>(n) * sizeof(realtype));
    if (memory == nullptr)
        return nullptr;
    auto *block = new (memory) Block;
    N_Vector v = &block->vector;
    v->content = &block->content;
    v->ops = sharedOperations();
    v->sunctx = ctx;
    block->content.length = n;
    block->content.own_data = SUNTRUE;
    block->content.data = blockData(v);
    return v;
}

class VectorPool {
  public:
    VectorPool() = default;
    ~VectorPool() {
        for (Bucket &b : buckets_)
            for (N_Vector v : b.vectors)
                std::free(v);
    }
    VectorPool(VectorPool const &) = delete;
    VectorPool &operator=(VectorPool const &) = delete;

    /** a kept block of length n for the context ctx, or null */
    N_Vector take(sunindextype n, SUNContext ctx) {
        Bucket *b = find(n, ctx);
        if (!b || b->vectors.empty())
            return nullptr;
        N_Vector v = b->vectors.back();
        b->vectors.pop_back();
        --count_;
        doubles_ -= static_cast<std::size_t>(n);
        return v;
    }

    /** false when the pool is full (or has no room left to note it) */
    bool keep(N_Vector v) noexcept {
        try {
            return keepOrThrow(v);
        } catch (...) {
            return false;
        }
    }

    /** the number of blocks kept */
    std::size_t kept() const noexcept { return count_; }

  private:
    bool keepOrThrow(N_Vector v) {
        sunindextype const n = NV_LENGTH_S(v);
        if (count_ >= maxVectors || doubles_ + static_cast<std::size_t>(n) > maxDoubles)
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

    // at most 4096 blocks and 1 MiB of numbers kept
    static constexpr std::size_t maxVectors = 4096;
    static constexpr std::size_t maxDoubles = std::size_t{1} << 17;
    std::vector<Bucket> buckets_;
    std::size_t count_ = 0;
    std::size_t doubles_ = 0;
};

/** What a thread keeps between runs: its context and its pool of blocks. */
struct ThreadResources {
    ThreadResources() = default;
    ~ThreadResources() {
        if (ctx != nullptr)
            SUNContext_Free(&ctx);
    }
    ThreadResources(ThreadResources const &) = delete;
    ThreadResources &operator=(ThreadResources const &) = delete;

    SUNContext ctx = nullptr;
    VectorPool pool;
};

// Per thread only a pointer, which needs no destructor: a thread_local object
// with one is registered with the C++ runtime, which then keeps the library
// loaded until the thread ends (the host's main thread: until the host ends),
// so a host could never unload a plug-in. A thread-specific key releases the
// resources when a thread ends, releaseThreadResources() when asked.
thread_local ThreadResources *threadResources = nullptr;

/** set when the key is destroyed: from then on no thread gets new resources */
std::atomic<bool> threadKeyGone{false};

void releaseResourcesOfEndingThread(void *resources) noexcept {
    threadResources = nullptr;
    std::unique_ptr<ThreadResources> owned(static_cast<ThreadResources *>(resources));
}

/** The key, made once; its destructor runs when the library is unloaded or the process ends. */
class ThreadKey {
  public:
    ThreadKey() { made_ = pthread_key_create(&key_, releaseResourcesOfEndingThread) == 0; }
    ~ThreadKey() {
        // Only the calling thread's resources can be released here; a thread
        // that still holds some keeps them (the key's destructor could not be
        // called once the library is gone).
        threadKeyGone = true;
        if (threadResources != nullptr) {
            forget();
            releaseResourcesOfEndingThread(threadResources);
        }
        if (made_)
            pthread_key_delete(key_);
        made_ = false;
    }
    ThreadKey(ThreadKey const &) = delete;
    ThreadKey &operator=(ThreadKey const &) = delete;

    /** hands resources to the key for the end of the thread; false if there is none */
    bool hold(ThreadResources *resources) noexcept {
        return made_ && pthread_setspecific(key_, resources) == 0;
    }
    void forget() noexcept {
        if (made_)
            pthread_setspecific(key_, nullptr);
    }

  private:
    pthread_key_t key_{};
    bool made_ = false;
};

ThreadKey &threadKey() {
    static ThreadKey key;
    return key;
}

/** the calling thread's resources, made on first use */
ThreadResources &resourcesOfThisThread() {
    if (threadResources == nullptr) {
        if (threadKeyGone)
            throw std::bad_alloc();
        ThreadKey &key = threadKey();
        auto made = std::make_unique<ThreadResources>();
        if (!key.hold(made.get()))
            throw std::bad_alloc();
        threadResources = made.release(); // owned through the key from here
    }
    return *threadResources;
}

/** the calling thread's pool, or null where none is at hand */
VectorPool *poolOfThisThread(bool make) noexcept {
    if (threadResources == nullptr && make) {
        try {
            resourcesOfThisThread();
        } catch (...) {
            return nullptr; // the clones are then plain blocks
        }
    }
    return threadResources ? &threadResources->pool : nullptr;
}

// Both are called from inside the integrators, whose C frames no exception
// may cross: a clone that cannot be made is null (the integrator reports a
// failed allocation).
N_Vector clonePooled(N_Vector w) noexcept {
    try {
        // a template whose operations someone changed keeps them in its clones
        if (!isBlock(w) &&
            std::memcmp(w->ops, sharedOperations(), sizeof(_generic_N_Vector_Ops)) != 0)
            return N_VClone_Serial(w);
    } catch (...) {
        detail::keepCurrentException(); // for the wrapper, with the integrator's failure
        return nullptr;
    }
    sunindextype const n = NV_LENGTH_S(w);
    N_Vector v = nullptr;
    if (VectorPool *pool = poolOfThisThread(true))
        v = pool->take(n, w->sunctx);
    if (v == nullptr)
        v = newBlock(n, w->sunctx);
    if (v != nullptr) // a kept block may have been pointed at other numbers
        NV_DATA_S(v) = blockData(v);
    return v;
}

void destroyPooled(N_Vector v) noexcept {
    if (v == nullptr)
        return;
    bool block = false;
    try {
        block = isBlock(v);
    } catch (...) {
        // the blocks' operations could not be made, so there is no block
    }
    if (!block) { // an empty clone made by the serial operations
        N_VDestroy_Serial(v);
        return;
    }
    // no pool is made for this: a thread that has released its own frees
    VectorPool *pool = poolOfThisThread(false);
    if (!pool || !pool->keep(v))
        std::free(v);
}

} // namespace

SUNContext sunContext() {
    ThreadResources &resources = resourcesOfThisThread();
    if (resources.ctx == nullptr &&
        (SUNContext_Create(nullptr, &resources.ctx) != 0 || resources.ctx == nullptr))
        throw std::bad_alloc();
    return resources.ctx;
}

void releaseThreadResources() noexcept {
    if (threadResources == nullptr)
        return;
    if (!threadKeyGone)
        threadKey().forget();
    releaseResourcesOfEndingThread(threadResources);
}

namespace detail {
ThreadResourceUse threadResourceUse() noexcept {
    if (threadResources == nullptr)
        return {false, 0};
    return {threadResources->ctx != nullptr, threadResources->pool.kept()};
}
} // namespace detail

namespace detail {
void NVectorDeleter::operator()(N_Vector v) const noexcept {
    // Frees the vector, its content and its table of operations, and its
    // numbers only where it owns them (the templates made by N_VNew_Serial);
    // the views of KrvVector and of the model's state flags own none. Called
    // directly, not through the table: a view's destroy operation is the
    // pool's, which is for the integrators' clones.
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
    if (nvector && values.size() == other.values.size()) {
        // same storage, so views handed out earlier stay valid
        std::copy(other.values.begin(), other.values.end(), values.begin());
        return *this;
    }
    values = other.values;
    makeView();
    return *this;
}

KrvVector &KrvVector::operator=(KrvVector &&other) noexcept {
    if (this == &other)
        return *this;
    if (nvector && values.size() == other.values.size()) {
        // as a copy: views handed out earlier stay valid
        std::copy(other.values.begin(), other.values.end(), values.begin());
        return *this;
    }
    // the storage moves with its view, which keeps describing it
    values = std::move(other.values);
    nvector = std::move(other.nvector);
    other.values.clear();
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
