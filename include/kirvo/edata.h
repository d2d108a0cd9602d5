#ifndef KIRVO_EDATA_H
#define KIRVO_EDATA_H

#include "kirvo/defines.h"

#include <vector>

namespace kirvo {

class Model;
class ReturnData;

/**
 * @brief The measurements of one experimental condition.
 *
 * Observables are measured at the time points, event outputs at their
 * occurrences; arrays are flat and row-major with the time point (occurrence)
 * outermost. A missing value is NaN; an empty array means nothing of its kind
 * was measured. A NaN standard deviation means the model's own applies.
 *
 * The setters keep two invariants that direct assignment of the public
 * members does not: every measurement array is empty or exactly full length,
 * and every standard deviation is > 0 or NaN. A refused call changes nothing.
 */
class ExpData {
  public:
    /** all counts 0, all arrays empty */
    ExpData();
    /** the three counts; arrays empty */
    ExpData(int nytrue, int nztrue, int nmaxevent);
    /**
     * the three counts, then setTimepoints(ts): observable data and their
     * standard deviations become nt*nytrue NaN
     */
    ExpData(int nytrue, int nztrue, int nmaxevent, std::vector<realtype> ts);
    /**
     * the three counts and ts as given (not tested for order), then the four
     * whole-array setters in this order, each with its tests
     */
    ExpData(int nytrue, int nztrue, int nmaxevent, std::vector<realtype> ts,
            std::vector<realtype> observedData,
            std::vector<realtype> observedDataStdDev,
            std::vector<realtype> observedEvents,
            std::vector<realtype> observedEventsStdDev);
    /** empty data for the model's dimensions, time points and constants */
    explicit ExpData(const Model &model);
    /** runs the setters' tests again on other's arrays */
    ExpData(const ExpData &other);
    /**
     * Synthetic data: rdata's observables and event outputs plus normally
     * distributed noise with the given standard deviations (one for every
     * entry); dimensions and time points from rdata. Fresh noise every time.
     */
    ExpData(const ReturnData &rdata, realtype sigmaY, realtype sigmaZ);
    /**
     * Synthetic data as above; sigmaY holds one value per observable (nytrue)
     * or per entry (nt*nytrue, row-major), sigmaZ one per event output
     * (nztrue) or per entry (nmaxevent*nztrue). A NaN standard deviation
     * leaves its entry unmeasured.
     */
    ExpData(const ReturnData &rdata, std::vector<realtype> sigmaY,
            std::vector<realtype> sigmaZ);
    ExpData &operator=(const ExpData &other) = default;
    ~ExpData() = default;

    // ---- time points ----

    /**
     * @throws KrvException when an entry is greater than the next; rows of
     * observable data that stay keep their values, new rows are NaN
     */
    void setTimepoints(const std::vector<realtype> &ts);
    const std::vector<realtype> &getTimepoints() const;
    /** @throws std::out_of_range */
    realtype getTimepoint(int it) const;
    int nt() const;

    // ---- observables ----

    /** nt*nytrue values (row-major) or none */
    void setObservedData(const std::vector<realtype> &observedData);
    /** nt values of observable iy; @throws std::out_of_range for iy outside 0..nytrue-1 */
    void setObservedData(const std::vector<realtype> &observedData, int iy);
    void setObservedDataStdDev(const std::vector<realtype> &observedDataStdDev);
    /** every entry currently held (nothing when empty) */
    void setObservedDataStdDev(realtype stdDev);
    void setObservedDataStdDev(const std::vector<realtype> &observedDataStdDev,
                               int iy);
    void setObservedDataStdDev(realtype stdDev, int iy);

    const std::vector<realtype> &getObservedData() const;
    const std::vector<realtype> &getObservedDataStdDev() const;
    /** @return row it, or null when nothing was measured; @throws std::out_of_range */
    const realtype *getObservedDataPtr(int it) const;
    const realtype *getObservedDataStdDevPtr(int it) const;
    /** @return whether entry (it, iy) was measured; @throws std::out_of_range */
    bool isSetObservedData(int it, int iy) const;
    bool isSetObservedDataStdDev(int it, int iy) const;

    // ---- event outputs ----

    /** nmaxevent*nztrue values (row-major) or none */
    void setObservedEvents(const std::vector<realtype> &observedEvents);
    /** nmaxevent values of output iz; @throws std::out_of_range for iz outside 0..nztrue-1 */
    void setObservedEvents(const std::vector<realtype> &observedEvents, int iz);
    void setObservedEventsStdDev(const std::vector<realtype> &observedEventsStdDev);
    void setObservedEventsStdDev(realtype stdDev);
    void setObservedEventsStdDev(const std::vector<realtype> &observedEventsStdDev,
                                 int iz);
    void setObservedEventsStdDev(realtype stdDev, int iz);

    const std::vector<realtype> &getObservedEvents() const;
    const std::vector<realtype> &getObservedEventsStdDev() const;
    /** @return row ie, or null when nothing was measured; @throws std::out_of_range */
    const realtype *getObservedEventsPtr(int ie) const;
    const realtype *getObservedEventsStdDevPtr(int ie) const;
    bool isSetObservedEvents(int ie, int iz) const;
    bool isSetObservedEventsStdDev(int ie, int iz) const;

    // ---- tests ----

    /** @throws KrvException unless the length is nt*nytrue or 0 */
    void checkDataDimension(std::vector<realtype> input,
                            const char *fieldName) const;
    /** @throws KrvException unless the length is nmaxevent*nztrue or 0 */
    void checkEventsDimension(std::vector<realtype> input,
                              const char *fieldName) const;
    /** @throws KrvException for the first value <= 0 (NaN passes) */
    void checkSigmaPositivity(std::vector<realtype> sigmaVector,
                              const char *fieldName) const;
    void checkSigmaPositivity(realtype sigma, const char *fieldName) const;

    int nytrue = 0;
    int nztrue = 0;
    int nmaxevent = 0;

    /** constants for the main run; empty: the model's own */
    std::vector<realtype> fixedParameters;
    /** constants during pre-equilibration; empty: those of the main run */
    std::vector<realtype> fixedParametersPreequilibration;
    /** constants during pre-simulation; empty: those of the main run */
    std::vector<realtype> fixedParametersPresimulation;
    /** length of the pre-simulation before the start time; 0: none */
    realtype presimulationTime = 0.0;

    /** output time points; nt is their number */
    std::vector<realtype> ts;
    /** measured observables, entry it*nytrue + iy */
    std::vector<realtype> observedData;
    /** standard deviations of observedData, same layout */
    std::vector<realtype> observedDataStdDev;
    /** measured event outputs, entry ie*nztrue + iz */
    std::vector<realtype> observedEvents;
    /** standard deviations of observedEvents, same layout */
    std::vector<realtype> observedEventsStdDev;
};

} // namespace kirvo

#endif // KIRVO_EDATA_H
