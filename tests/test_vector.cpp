#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <nvector/nvector_serial.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace kirvo;

namespace {

// Allocations fail while this is set (the pool keeps its blocks in standard
// containers, which allocate through these).
std::atomic<bool> failAllocations{false};

} // namespace

// The replacements pair with each other; the compiler, seeing free where
// the standard operators are replaced, would think them mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    if (failAllocations)
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

/** The view must describe exactly the vector's own storage. */
void expectViewOf(KrvVector const &v) {
    N_Vector nv = v.getNVector();
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_NE(nv, nullptr);
    EXPECT_EQ(N_VGetLength_Serial(nv), v.getLength());
    // For an empty vector only the length 0 is fixed, not which pointer the view reports.
    if (v.getLength() > 0) {
        EXPECT_EQ(N_VGetArrayPointer(nv), v.data());
    }
    // the view never owns the storage
    EXPECT_EQ(NV_OWN_DATA_S(nv), SUNFALSE);
}

} // namespace

TEST(KrvVector, NewVectorIsZeroWithAViewOnItsStorage) {
    // Length 0 is a valid vector and must still have a view.
    for (long n : {0L, 1L, 7L}) {
        KrvVector v(n);
        EXPECT_EQ(v.getLength(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(v.at(i), 0.0);
        expectViewOf(v);
    }
}

TEST(KrvVector, IndexIsTested) {
    KrvVector empty(0);
    EXPECT_THROW(empty.at(0), std::out_of_range);
    KrvVector v(3);
    EXPECT_THROW(v.at(3), std::out_of_range);
    EXPECT_THROW(v.at(-1), std::out_of_range);
    EXPECT_NO_THROW(v.at(2));
}

TEST(KrvVector, NegativeLengthIsALengthError) {
    EXPECT_THROW(KrvVector(-1), std::length_error);
}

TEST(KrvVector, ViewAndDataShareTheNumbers) {
    KrvVector v(3);
    // Writes are made once through the view and once through data(), and each is read back by
    // another route, so a second buffer behind either would show.
    N_VGetArrayPointer(v.getNVector())[1] = 4.5;
    EXPECT_EQ(v.at(1), 4.5);
    v.data()[2] = -1.0;
    EXPECT_EQ(NV_Ith_S(v.getNVector(), 2), -1.0);
    // reset must clear the numbers in place, so that the view obtained from the vector reads zeros
    // too.
    v.reset();
    EXPECT_EQ(NV_Ith_S(v.getNVector(), 1), 0.0);
    EXPECT_EQ(v.at(2), 0.0);
}

TEST(KrvVector, CopyIsDeepWithANewView) {
    KrvVector a(3);
    a.at(0) = 1.0;
    a.at(2) = 3.0;
    KrvVector b(a);
    EXPECT_NE(b.getNVector(), a.getNVector());
    EXPECT_NE(b.data(), a.data());
    expectViewOf(b);
    EXPECT_EQ(b.at(0), 1.0);
    EXPECT_EQ(b.at(2), 3.0);
    // One write goes through at() and one through the view: a copied view still pointing into a's
    // storage would be caught only by the second.
    b.at(0) = 9.0;
    N_VGetArrayPointer(b.getNVector())[2] = 8.0;
    EXPECT_EQ(a.at(0), 1.0);
    EXPECT_EQ(a.at(2), 3.0);
}

TEST(KrvVector, AssigningALongerVectorRemakesTheView) {
    KrvVector a(5);
    a.at(4) = 2.0;
    KrvVector b(2);
    // Growing from 2 to 5 numbers means the old view's length, and possibly its pointer, no longer
    // fit, so b needs a view that describes the new storage.
    b = a;
    EXPECT_EQ(b.getLength(), 5);
    expectViewOf(b);
    EXPECT_NE(N_VGetArrayPointer(b.getNVector()), a.data());
    EXPECT_EQ(NV_Ith_S(b.getNVector(), 4), 2.0);
    b.at(4) = 7.0;
    EXPECT_EQ(a.at(4), 2.0);
}

TEST(KrvVector, AssigningAnEquallyLongVectorKeepsTheView) {
    // an integrator or view array may still hold the old view
    KrvVector a(3);
    a.at(1) = 6.0;
    KrvVector b(3);
    // The handle is kept across the assignment, and the last check reads the new number through
    // it, as a holder of the old view would.
    N_Vector const before = b.getNVector();
    b = a;
    EXPECT_EQ(b.getNVector(), before);
    expectViewOf(b);
    EXPECT_EQ(NV_Ith_S(before, 1), 6.0);
}

TEST(KrvVector, AGrowingVectorOfThemKeepsEveryViewAndStorage) {
    // reallocation moves the elements: nothing is copied or remade
    std::vector<KrvVector> vs;
    std::vector<N_Vector> views;
    std::vector<const double *> storage;
    for (int i = 0; i < 40; ++i) {
        vs.emplace_back(3);
        vs.back().at(2) = i;
        views.push_back(vs.back().getNVector());
        storage.push_back(vs.back().data());
    }
    vs.resize(100, KrvVector(3));
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vs[i].getNVector(), views[i]);
        EXPECT_EQ(vs[i].data(), storage[i]);
        expectViewOf(vs[i]);
        EXPECT_EQ(NV_Ith_S(vs[i].getNVector(), 2), static_cast<double>(i));
    }
}

TEST(KrvVector, MovesHandOverStorageAndView) {
    struct Case {
        const char *name;
        long targetLength; // -1: move construction
        bool keepsTargetView;
    };
    for (auto const &c : {Case{"construction", -1, false},
                          Case{"assignment of another length", 2, false},
                          Case{"assignment of the same length", 4, true}}) {
        SCOPED_TRACE(c.name);
        KrvVector source(4);
        source.at(3) = 5.0;
        N_Vector const sourceView = source.getNVector();
        std::optional<KrvVector> made;
        N_Vector targetView = nullptr;
        if (c.targetLength < 0) {
            made.emplace(std::move(source));
        } else {
            made.emplace(c.targetLength);
            targetView = made->getNVector();
            *made = std::move(source);
        }
        KrvVector const &target = *made;
        EXPECT_EQ(target.getLength(), 4);
        EXPECT_EQ(target.at(3), 5.0);
        expectViewOf(target);
        // an integrator or view array may still hold the target's old view
        EXPECT_EQ(target.getNVector(), c.keepsTargetView ? targetView : sourceView);
        if (c.keepsTargetView)
            continue;
        // the source is empty and gets a view of its own again when assigned
        EXPECT_EQ(source.getLength(), 0);
        EXPECT_EQ(source.getNVector(), nullptr);
        KrvVector const two(2);
        source = two;
        expectViewOf(source);
        EXPECT_EQ(source.getLength(), 2);
        source = KrvVector(0);
        expectViewOf(source);
    }
}

TEST(KrvVectorArray, ViewsBelongToTheirVectors) {
    // The first argument is the length of each vector and the second the number of vectors: three
    // vectors of four numbers.
    KrvVectorArray arr(4, 3);
    EXPECT_EQ(arr.getLength(), 3);
    N_Vector *views = arr.getNVectorArray();
    for (int pos = 0; pos < 3; ++pos) {
        EXPECT_EQ(views[pos], arr.getNVector(pos));
        EXPECT_EQ(N_VGetArrayPointer(views[pos]), arr.data(pos));
        EXPECT_EQ(N_VGetLength_Serial(views[pos]), 4);
        expectViewOf(arr[pos]);
    }
    // every vector has storage of its own
    EXPECT_NE(arr.data(0), arr.data(1));
    // The element index comes first and the vector second, so this writes entry 2 of vector 1; its
    // neighbours must stay 0.
    arr.at(2, 1) = 5.0;
    EXPECT_EQ(NV_Ith_S(views[1], 2), 5.0);
    EXPECT_EQ(arr.at(2, 0), 0.0);
    EXPECT_EQ(arr.at(2, 2), 0.0);
}

TEST(KrvVectorArray, IndicesAreTested) {
    KrvVectorArray arr(2, 3);
    EXPECT_THROW(arr.at(0, 3), std::out_of_range);
    // With two numbers in each of three vectors, (2, 0) is out of range but would be accepted if
    // the two indices were swapped.
    EXPECT_THROW(arr.at(2, 0), std::out_of_range);
    EXPECT_THROW(arr.at(-1, 0), std::out_of_range);
    EXPECT_THROW(arr.data(3), std::out_of_range);
    EXPECT_THROW(arr.getNVector(-1), std::out_of_range);
    EXPECT_THROW(arr[3], std::out_of_range);
}

TEST(KrvVectorArray, EmptyArray) {
    KrvVectorArray arr(5, 0);
    EXPECT_EQ(arr.getLength(), 0);
    EXPECT_THROW(arr.data(0), std::out_of_range);
    arr.getNVectorArray(); // must not touch anything
}

TEST(KrvVectorArray, CopyIsIndependentOfItsSource) {
    KrvVectorArray src(3, 2);
    src.at(0, 0) = 1.0;
    src.at(2, 1) = 2.0;
    KrvVectorArray copy(src);
    N_Vector *srcViews = src.getNVectorArray();
    N_Vector *copyViews = copy.getNVectorArray();
    for (int pos = 0; pos < 2; ++pos) {
        EXPECT_NE(copyViews[pos], srcViews[pos]);
        EXPECT_EQ(N_VGetArrayPointer(copyViews[pos]), copy.data(pos));
    }
    EXPECT_EQ(copy.at(0, 0), 1.0);
    EXPECT_EQ(copy.at(2, 1), 2.0);
    // The copy is changed first and then the source, so sharing would show in either direction.
    copy.at(0, 0) = 10.0;
    EXPECT_EQ(src.at(0, 0), 1.0);
    src.at(2, 1) = 20.0;
    EXPECT_EQ(copy.at(2, 1), 2.0);
}

TEST(KrvVectorArray, AssignedArrayIsIndependentOfItsSource) {
    KrvVectorArray src(3, 2);
    src.at(1, 1) = 4.0;
    // The target differs from the source in both the number of vectors and their length, so
    // assignment must replace both.
    KrvVectorArray dst(1, 1);
    dst = src;
    EXPECT_EQ(dst.getLength(), 2);
    EXPECT_EQ(dst.at(1, 1), 4.0);
    N_Vector *views = dst.getNVectorArray();
    EXPECT_EQ(N_VGetArrayPointer(views[1]), dst.data(1));
    EXPECT_NE(views[1], src.getNVector(1));
    dst.at(1, 1) = 0.5;
    EXPECT_EQ(src.at(1, 1), 4.0);
}

TEST(KrvVectorArray, ViewArrayFollowsAnElementAssignedAnotherLength) {
    KrvVectorArray arr(2, 2);
    // The array of views is requested before the assignment so that it already exists when vector
    // 1 changes length. It must be requested again afterwards, because the new length gives that
    // vector a new view and the earlier entry may be stale.
    N_Vector *views = arr.getNVectorArray();
    KrvVector longer(6);
    longer.at(5) = 3.0;
    arr[1] = longer;
    views = arr.getNVectorArray();
    EXPECT_EQ(views[1], arr.getNVector(1));
    EXPECT_EQ(N_VGetLength_Serial(views[1]), 6);
    EXPECT_EQ(NV_Ith_S(views[1], 5), 3.0);
}

TEST(KrvVectorArray, ResetClearsEveryVector) {
    KrvVectorArray arr(2, 3);
    // The values run from 1 to 4, so no entry is zero before the reset.
    for (int pos = 0; pos < 3; ++pos)
        for (int ix = 0; ix < 2; ++ix)
            arr.at(ix, pos) = 1.0 + ix + pos;
    arr.reset();
    for (int pos = 0; pos < 3; ++pos)
        for (int ix = 0; ix < 2; ++ix)
            EXPECT_EQ(arr.at(ix, pos), 0.0);
}

TEST(SunContext, OnePerThreadSharedWithinTheThread) {
    SUNContext const mine = sunContext();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(sunContext(), mine);
    KrvVector v(2);
    EXPECT_EQ(v.getNVector()->sunctx, mine);
    SUNContext other = nullptr;
    SUNContext otherVectorContext = nullptr;
    // The worker records its context and that of a vector it makes. This thread's context stays in
    // use meanwhile, so equal addresses would mean a shared context. The join must come before the
    // results are read.
    std::thread worker([&] {
        other = sunContext();
        KrvVector w(1);
        otherVectorContext = w.getNVector()->sunctx;
    });
    worker.join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherVectorContext, other);
}

// A thread's context and kept blocks go when it ends or asks; its next use
// of the library starts afresh.
TEST(SunContext, ReleasedResourcesAreMadeAgainOnNextUse) {
    auto useAndKeep = [] {
        KrvVector v(6);
        N_Vector clone = N_VClone(v.getNVector());
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->sunctx, sunContext());
        N_VDestroy(clone); // kept for the next clone
        auto const use = detail::threadResourceUse();
        EXPECT_TRUE(use.context);
        EXPECT_GE(use.blocks, 1u);
    };
    useAndKeep();
    releaseThreadResources();
    auto const released = detail::threadResourceUse();
    EXPECT_FALSE(released.context);
    EXPECT_EQ(released.blocks, 0u);
    releaseThreadResources(); // nothing left: nothing to do
    useAndKeep();

    // a thread that released its own and used the library again frees the
    // new ones when it ends (the leak check of the sanitizer run sees it)
    std::thread worker([&] {
        useAndKeep();
        releaseThreadResources();
        EXPECT_FALSE(detail::threadResourceUse().context);
        useAndKeep();
    });
    worker.join();
    // this thread's are untouched by it
    EXPECT_TRUE(detail::threadResourceUse().context);
}

// Clones of a view are vectors of their own whatever the integrators did with
// earlier ones: the right length and context, their own writable storage, the
// view's operations, and never the storage of a vector still in use.
TEST(KrvVectorClones, AreIndependentVectorsLikeTheirTemplate) {
    KrvVector eight(8), three(3);
    // A clone of length 8 is filled with ones and destroyed first, so any storage kept for reuse
    // is already there when the cases ask for length 3 and then twice for length 8.
    N_Vector first = N_VClone(eight.getNVector());
    ASSERT_NE(first, nullptr);
    N_VConst(1.0, first);
    N_VDestroy(first);

    struct Case {
        const char *name;
        KrvVector *from;
    } const cases[] = {{"another length", &three}, {"the same length", &eight},
                       {"the same length again", &eight}};
    // The clones stay alive until the end, so two of them sharing storage would be noticed.
    std::vector<N_Vector> live;
    for (auto const &c : cases) {
        N_Vector v = N_VClone(c.from->getNVector());
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(N_VGetLength_Serial(v), c.from->getLength()) << c.name;
        EXPECT_EQ(v->sunctx, sunContext()) << c.name;
        // A clone owns its data, unlike the view it was made from.
        EXPECT_EQ(NV_OWN_DATA_S(v), SUNTRUE) << c.name;
        EXPECT_NE(N_VGetArrayPointer(v), c.from->data()) << c.name;
        // The whole operation table is compared, so a clone dispatches to the same functions as
        // its template.
        EXPECT_EQ(std::memcmp(v->ops, c.from->getNVector()->ops, sizeof *v->ops), 0)
            << c.name;
        for (N_Vector other : live)
            EXPECT_NE(N_VGetArrayPointer(v), N_VGetArrayPointer(other)) << c.name;
        N_VConst(2.0, v); // writable to its end
        EXPECT_EQ(N_VGetArrayPointer(v)[c.from->getLength() - 1], 2.0) << c.name;
        live.push_back(v);
    }
    // arrays of clones, as the sensitivity and adjoint set-up makes them
    N_Vector *array = N_VCloneVectorArray(4, eight.getNVector());
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(N_VGetLength_Serial(array[i]), 8);
        for (N_Vector other : live)
            EXPECT_NE(N_VGetArrayPointer(array[i]), N_VGetArrayPointer(other));
    }
    // This destroys the vectors and the array itself; the count must match the one used to create
    // it.
    N_VDestroyVectorArray(array, 4);
    for (N_Vector v : live)
        N_VDestroy(v);
}

// A clone destroyed on another thread or after many others is released, not lost.
TEST(KrvVectorClones, ManyClonesAndOtherThreadsAreReleased) {
    KrvVector v(16);
    std::vector<N_Vector> many;
    // All 10000 clones are alive together before the first is destroyed, so the destroys come as
    // one long run.
    for (int i = 0; i < 10000; ++i)
        many.push_back(N_VClone(v.getNVector()));
    for (N_Vector c : many)
        N_VDestroy(c);
    N_Vector fromHere = N_VClone(v.getNVector());
    // The handle is captured by value, and after the join nothing here uses it again. The next
    // clone must still carry this thread's context.
    std::thread worker([fromHere] { N_VDestroy(fromHere); });
    worker.join();
    N_Vector again = N_VClone(v.getNVector());
    EXPECT_EQ(again->sunctx, sunContext());
    N_VDestroy(again);
}

// The integrators free their clones from inside their C code: a pool that
// cannot note a block frees it instead of letting the failure out.
TEST(KrvVectorClones, AFailingPoolFreesTheBlockItCannotKeep) {
    KrvVector v(7321); // a length of its own: keeping it needs new room
    N_Vector clone = N_VClone(v.getNVector());
    ASSERT_NE(clone, nullptr);
    auto const before = detail::threadResourceUse().blocks;
    failAllocations = true;
    bool threw = false;
    try {
        N_VDestroy(clone);
    } catch (...) {
        threw = true;
    }
    failAllocations = false;
    EXPECT_FALSE(threw);
    // not kept (the leak check of the sanitizer run sees that it is freed)
    EXPECT_EQ(detail::threadResourceUse().blocks, before);
}

// What the serial operations do with a clone stays sound: an empty clone of
// it is a vector of its own, and a clone pointed at other numbers is given
// its own storage again when it is reused, never the numbers it was shown.
TEST(KrvVectorClones, EmptyClonesAndBorrowedNumbersStayApart) {
    KrvVector v(5);
    N_Vector full = N_VClone(v.getNVector());
    // An empty clone takes over the length but has no data, so its array pointer is null until one
    // is set.
    N_Vector empty = N_VCloneEmpty(full);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(N_VGetLength_Serial(empty), 5);
    EXPECT_EQ(N_VGetArrayPointer(empty), nullptr);
    N_VDestroy(empty);

    double borrowed[5] = {1, 2, 3, 4, 5};
    // The serial operation swaps only the data pointer; the ownership flag still says the vector
    // owns its data, although it now shows a stack array.
    N_VSetArrayPointer(borrowed, full);
    N_VDestroy(full); // must neither free nor keep the borrowed numbers
    // Each round writes -1 through a fresh clone. If one were handed the borrowed array, its first
    // and last numbers would no longer be 1 and 5.
    for (int round = 0; round < 3; ++round) {
        N_Vector again = N_VClone(v.getNVector());
        EXPECT_NE(N_VGetArrayPointer(again), borrowed);
        N_VConst(-1.0, again);
        N_VDestroy(again);
    }
    EXPECT_EQ(borrowed[0], 1.0);
    EXPECT_EQ(borrowed[4], 5.0);
}
