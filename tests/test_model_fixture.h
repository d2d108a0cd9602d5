/*
 * Provides small concrete models for tests. Dims collects the constructor arguments with default
 * values, BareModel hands them to Model and gives the pure operations empty bodies, and two
 * derived classes change just the dynamic type or the names a model reports. Each class has its
 * own clone(), because an inherited one would produce an object of the base class. These models
 * cannot be simulated, as getSolver returns null and the operations compute nothing.
 */
#ifndef KIRVO_TEST_MODEL_FIXTURE_H
#define KIRVO_TEST_MODEL_FIXTURE_H

// A model derived from Model directly, implementing only the pure operations,
// so that the record, its settings and the default operations can be tested
// without generated code.

#include "kirvo/model.h"
#include "kirvo/solver.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kirvo {
namespace test {

// The defaults fit together: idlist has nx = 3 entries and z2event has nz = 3. A test that changes
// one of these sizes should change the matching list too.
struct Dims {
    int nx = 3, nxtrue = 3, ny = 2, nytrue = 2, nz = 3, nztrue = 3, ne = 2,
        nJ = 1, nw = 2, ndwdx = 3, ndwdp = 2, nnz = 4, ubw = 1, lbw = 1;
    SecondOrderMode o2mode = SecondOrderMode::none;
    std::vector<realtype> p = {1.0, 2.0, 3.0};
    std::vector<realtype> k = {4.0, 5.0};
    std::vector<int> plist = {5, 7};
    std::vector<realtype> idlist = {0.0, 0.0, 0.0};
    // Event numbers count from 1 here: outputs 0 and 2 belong to the first of the ne = 2 events,
    // output 1 to the second.
    std::vector<int> z2event = {1, 2, 1};
};

/** The sizes a case of shapes differs in, as a test name. */
inline std::string shapeName(Dims const &d) {
    // The defaults give "nx3_np3_nz3_nplist2". Cases that differ only in other sizes get the same
    // name, which gtest rejects within one suite.
    return "nx" + std::to_string(d.nx) + "_np" + std::to_string(d.p.size()) + "_nz" +
           std::to_string(d.nz) + "_nplist" + std::to_string(d.plist.size());
}

// Found by gtest through the namespace of Dims, so a failing case is shown by its shape and not as
// raw bytes.
inline void PrintTo(Dims const &d, std::ostream *os) { *os << shapeName(d); }

class BareModel : public Model {
  public:
    // Most arguments are plain ints, so two swapped sizes would still compile; keep the order in
    // step with the constructor of Model.
    explicit BareModel(Dims const &d = Dims())
        : Model(d.nx, d.nxtrue, d.ny, d.nytrue, d.nz, d.nztrue, d.ne, d.nJ,
                d.nw, d.ndwdx, d.ndwdp, d.nnz, d.ubw, d.lbw, d.o2mode, d.p,
                d.k, d.plist, d.idlist, d.z2event) {}

    // Returns an object made with new, which the caller must delete.
    Model *clone() const override { return new BareModel(*this); }
    std::unique_ptr<Solver> getSolver() override { return nullptr; }
    // This and the following operations write nothing, so output arguments keep what the caller
    // put into them.
    void froot(realtype, KrvVector *, KrvVector *, realtype *) override {}
    void fxdot(realtype, KrvVector *, KrvVector *, KrvVector *) override {}
    void fJ(realtype, realtype, KrvVector *, KrvVector *, KrvVector *,
            SUNMatrix) override {}
    void fJSparse(realtype, realtype, KrvVector *, KrvVector *, KrvVector *,
                  SUNMatrix) override {}
    void fJDiag(realtype, KrvVector *, realtype, KrvVector *,
                KrvVector *) override {}
    void fdxdotdp(realtype, KrvVector *, KrvVector *) override {}
    void fJv(realtype, KrvVector *, KrvVector *, KrvVector *, KrvVector *,
             KrvVector *, realtype) override {}

    // the protected settings, for checks of the invariants
    std::vector<realtype> const &rawParameters() const { return parameters; }
    int steadyStateChoice() const { return steadyStateSensitivityChoice; }
    bool reinitFromConstants() const { return reinitFromFixedParameters; }
    // Assigns the member directly, so a test can set up a value without going through the public
    // interface.
    void setSteadyStateChoice(int v) { steadyStateSensitivityChoice = v; }
    void setReinitFromConstants(bool v) { reinitFromFixedParameters = v; }
};

/** A second class with the same record, to tell dynamic types apart. */
class OtherBareModel : public BareModel {
  public:
    using BareModel::BareModel;
    // Without this override a clone would be a BareModel and the difference in dynamic type would
    // be lost.
    Model *clone() const override { return new OtherBareModel(*this); }
};

/** Supplies names and identifiers, and counts how often they are asked. */
class NamedModel : public BareModel {
  public:
    using BareModel::BareModel;
    Model *clone() const override { return new NamedModel(*this); }

    std::vector<std::string> getParameterIds() const override {
        ++calls;
        return parameterIds;
    }
    std::vector<std::string> getParameterNames() const override {
        ++calls;
        return parameterNames;
    }
    std::vector<std::string> getFixedParameterIds() const override {
        ++calls;
        return fixedParameterIds;
    }
    std::vector<std::string> getFixedParameterNames() const override {
        ++calls;
        return fixedParameterNames;
    }
    std::vector<std::string> getStateIds() const override {
        ++calls;
        return stateIds;
    }
    std::vector<std::string> getStateNames() const override {
        ++calls;
        return stateNames;
    }
    std::vector<std::string> getObservableIds() const override {
        ++calls;
        return observableIds;
    }
    std::vector<std::string> getObservableNames() const override {
        ++calls;
        return observableNames;
    }

    // Public, so that tests fill them directly. They start empty, and nothing here ties their
    // lengths to the model's sizes.
    std::vector<std::string> parameterIds, parameterNames, fixedParameterIds,
        fixedParameterNames, stateIds, stateNames, observableIds,
        observableNames;
    // Mutable because the getters are const. It is one total over the eight getters, and a clone
    // starts with the count of its source.
    mutable int calls = 0;
};

} // namespace test
} // namespace kirvo

#endif // KIRVO_TEST_MODEL_FIXTURE_H
