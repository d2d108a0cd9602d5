// The model record: construction, copy, equality and the buffers that follow
// the parameter list.
#include "kirvo/model.h"

#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_sparse.h>

#include <new>
#include <typeinfo>

namespace kirvo {

namespace detail {
// SUNMatDestroy goes through the matrix's own table of operations, so this deleter does not depend
// on the storage type.
void SUNMatrixDeleter::operator()(SUNMatrix m) const noexcept {
    SUNMatDestroy(m);
}
} // namespace detail

namespace {

/** a*b zeros; a negative product is a length error, not a wrap-around */
std::vector<realtype> zeros(long long a, long long b = 1) {
    // The factors are long long, so 50000 by 50000 gives 2500000000 where an int product would
    // overflow. A factor of 0 gives an empty vector.
    return std::vector<realtype>(static_cast<size_t>(a * b), 0.0);
}

/** Sparse nx by nx Jacobian, or null for a model without states. */
SUNMatrixPtr makeJacobian(int nx, int nnz) {
    if (nx <= 0)
        return SUNMatrixPtr();
    SUNMatrixPtr J(SUNSparseMatrix(nx, nx, nnz, CSC_MAT, sunContext()));
    // SUNSparseMatrix reports failure by a null pointer. Throwing here keeps null reserved for the
    // model without states.
    if (!J)
        throw std::bad_alloc();
    // Clears values, row indices and column pointers, which leaves a valid CSC matrix without
    // entries until the first fill.
    SUNMatZero(J.get());
    return J;
}

} // namespace

// Sizes the buffers from the dimensions, then replaces the parameter list that was passed in. The
// initialisers use plist.size(), but the body widens plist_ to all parameters, so
// initializeVectors has to run last to bring the per-parameter buffers to their final length. With
// 3 parameters, ny = 2 and a passed list of one entry, dsigmaydp starts with 2 values and ends
// with 6.
Model::Model(int nx, int nxtrue, int ny, int nytrue, int nz, int nztrue,
             int ne, int nJ, int nw, int ndwdx, int ndwdp, int nnz, int ubw,
             int lbw, SecondOrderMode o2mode, std::vector<realtype> const &p,
             std::vector<realtype> k, std::vector<int> const &plist,
             std::vector<realtype> idlist, std::vector<int> z2event)
    : nx(nx), nxtrue(nxtrue), ny(ny), nytrue(nytrue), nz(nz), nztrue(nztrue),
      ne(ne), nw(nw), ndwdx(ndwdx), ndwdp(ndwdp), nnz(nnz), nJ(nJ), ubw(ubw),
      lbw(lbw), o2mode(o2mode), z2event(std::move(z2event)),
      idlist(std::move(idlist)), sigmay(zeros(ny)),
      dsigmaydp(zeros(ny, static_cast<long long>(plist.size()))),
      sigmaz(zeros(nz)),
      dsigmazdp(zeros(nz, static_cast<long long>(plist.size()))),
      dJydp(zeros(nJ, static_cast<long long>(plist.size()))),
      dJzdp(zeros(nJ, static_cast<long long>(plist.size()))),
      deltax(zeros(nx)),
      deltasx(zeros(nx, static_cast<long long>(plist.size()))),
      deltaxB(zeros(nx)),
      deltaqB(zeros(nJ, static_cast<long long>(plist.size()))),
      dxdotdp(zeros(nx, static_cast<long long>(plist.size()))), J(),
      my(zeros(nytrue)), mz(zeros(nztrue)),
      dJydy(zeros(static_cast<long long>(nJ) * nytrue, ny)),
      dJydsigma(zeros(static_cast<long long>(nJ) * nytrue, ny)),
      dJzdz(zeros(static_cast<long long>(nJ) * nztrue, nz)),
      dJzdsigma(zeros(static_cast<long long>(nJ) * nztrue, nz)),
      dJrzdz(zeros(static_cast<long long>(nJ) * nztrue, nz)),
      dJrzdsigma(zeros(static_cast<long long>(nJ) * nztrue, nz)),
      dzdx(zeros(nz, nx)),
      dzdp(zeros(nz, static_cast<long long>(plist.size()))),
      drzdx(zeros(nz, nx)),
      drzdp(zeros(nz, static_cast<long long>(plist.size()))),
      dydp(zeros(ny, static_cast<long long>(plist.size()))),
      dydx(zeros(ny, nx)), w(zeros(nw)), dwdx(zeros(ndwdx)),
      dwdp(zeros(ndwdp)), M(zeros(nx, nx)),
      stau(zeros(static_cast<long long>(plist.size()))), h(zeros(ne)),
      unscaledParameters(p), parameters(p), fixedParameters(std::move(k)),
      plist_(plist), pscale(p.size(), ParameterScaling::none) {
    J = makeJacobian(nx, nnz);
    // every parameter is selected, whatever the generated code passed
    plist_.resize(parameters.size());
    // Position and parameter index coincide after this loop: 3 parameters give {0, 1, 2}.
    for (size_t ip = 0; ip < plist_.size(); ++ip)
        plist_[ip] = static_cast<int>(ip);
    initializeVectors();
}

// The arrays are copied by value, but J needs a matrix of its own: it owns a SUNDIALS handle, and
// two models sharing one would both destroy it.
Model::Model(Model const &other)
    : nx(other.nx), nxtrue(other.nxtrue), ny(other.ny), nytrue(other.nytrue),
      nz(other.nz), nztrue(other.nztrue), ne(other.ne), nw(other.nw),
      ndwdx(other.ndwdx), ndwdp(other.ndwdp), nnz(other.nnz), nJ(other.nJ),
      ubw(other.ubw), lbw(other.lbw), o2mode(other.o2mode),
      z2event(other.z2event), idlist(other.idlist), sigmay(other.sigmay),
      dsigmaydp(other.dsigmaydp), sigmaz(other.sigmaz),
      dsigmazdp(other.dsigmazdp), dJydp(other.dJydp), dJzdp(other.dJzdp),
      deltax(other.deltax), deltasx(other.deltasx), deltaxB(other.deltaxB),
      deltaqB(other.deltaqB), dxdotdp(other.dxdotdp), J(), my(other.my),
      mz(other.mz), dJydy(other.dJydy), dJydsigma(other.dJydsigma),
      dJzdz(other.dJzdz), dJzdsigma(other.dJzdsigma), dJrzdz(other.dJrzdz),
      dJrzdsigma(other.dJrzdsigma), dzdx(other.dzdx), dzdp(other.dzdp),
      drzdx(other.drzdx), drzdp(other.drzdp), dydp(other.dydp),
      dydx(other.dydx), w(other.w), dwdx(other.dwdx), dwdp(other.dwdp),
      M(other.M), stau(other.stau), h(other.h), steadyStateSensitivityChoice(0),
      unscaledParameters(other.unscaledParameters),
      parameters(other.parameters), fixedParameters(other.fixedParameters),
      plist_(other.plist_), x0data(other.x0data), sx0data(other.sx0data),
      sx0plist_(other.sx0plist_), sx0ForList_(other.sx0ForList_),
      sx0Missing_(other.sx0Missing_), ts(other.ts),
      nmaxevent(other.nmaxevent), pscale(other.pscale), tstart(other.tstart),
      reinitFromFixedParameters(false) {
    // a model without states has no Jacobian to copy
    if (other.J) {
        // SUNMatCopy writes into an existing matrix, so one of the same size and layout has to be
        // there first.
        J = makeJacobian(nx, nnz);
        if (SUNMatCopy(other.J.get(), J.get()) != 0)
            throw std::bad_alloc();
    }
}

Model::~Model() = default;

// Fits the buffers that hold one block per selected parameter to the length of plist_. It has to
// run after a change of plist_, because the loops over nplist() index these buffers by position.
// Entries that survive the resize keep their old values, so the functions that fill a buffer clear
// it first.
void Model::initializeVectors() {
    auto const n = static_cast<long long>(plist_.size());
    arrangeInitialStateSensitivities();
    // With ny = 2 and 3 parameters, dydp gets 6 entries. A shorter list shrinks the buffer.
    auto grow = [n](std::vector<realtype> &v, long long blocksize) {
        v.resize(static_cast<size_t>(blocksize * n), 0.0);
    };
    grow(dsigmaydp, ny);
    grow(dsigmazdp, nz);
    grow(dJydp, nJ);
    grow(dJzdp, nJ);
    grow(deltasx, nx);
    grow(deltaqB, nJ);
    grow(dxdotdp, nx);
    grow(dzdp, nz);
    grow(drzdp, nz);
    grow(dydp, ny);
    grow(stau, 1);
}

// J and work buffers such as w and dydx take no part in the comparison. The Heaviside flags h do,
// so two otherwise equal models can differ once one of them has passed an event.
bool operator==(Model const &a, Model const &b) {
    // The derived class supplies the equations, so models of different dynamic type are unequal
    // even when their data agree.
    if (typeid(a) != typeid(b))
        return false;
    // std::vector<double>::operator== compares entries with ==, so a NaN
    // makes arrays unequal and 0.0 equals -0.0
    return a.nx == b.nx && a.nxtrue == b.nxtrue && a.ny == b.ny &&
           a.nytrue == b.nytrue && a.nz == b.nz && a.nztrue == b.nztrue &&
           a.ne == b.ne && a.nw == b.nw && a.ndwdx == b.ndwdx &&
           a.ndwdp == b.ndwdp && a.nnz == b.nnz && a.nJ == b.nJ &&
           a.ubw == b.ubw && a.lbw == b.lbw && a.o2mode == b.o2mode &&
           a.z2event == b.z2event && a.idlist == b.idlist && a.h == b.h &&
           a.unscaledParameters == b.unscaledParameters &&
           a.parameters == b.parameters &&
           a.fixedParameters == b.fixedParameters && a.plist_ == b.plist_ &&
           a.x0data == b.x0data && a.sx0data == b.sx0data &&
           a.sx0plist_ == b.sx0plist_ && a.ts == b.ts &&
           a.nmaxevent == b.nmaxevent && a.pscale == b.pscale &&
           a.tstart == b.tstart;
}

} // namespace kirvo
