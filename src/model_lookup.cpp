// Reading and setting parameters and constants by identifier, name or pattern.
#include "kirvo/model.h"

#include "kirvo/exception.h"

#include <regex>
#include <stdexcept>

namespace kirvo {

namespace {

// Linear search that returns the first match, so with duplicate ids the single-value functions
// reach just the first entry. An unknown id throws instead of returning a marker, which is why
// callers can use the result as an index directly. The message names the kind of list, not the id
// looked for.
size_t findId(std::vector<std::string> const &ids, std::string const &id,
              const char *variableName, const char *idName) {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return i;
    throw KrvException("Could not find %s with specified %s", variableName,
                       idName);
}

} // namespace

// The position in ids is used as the position in values, so both must run in the same order. If
// ids is longer and the match lies past the end of values, at throws std::out_of_range.
realtype getValueById(std::vector<std::string> const &ids,
                      std::vector<realtype> const &values,
                      std::string const &id, const char *variableName,
                      const char *idName) {
    return values.at(findId(ids, id, variableName, idName));
}

// The write is the last step, so a failed lookup leaves values as it was.
void setValueById(std::vector<std::string> const &ids,
                  std::vector<realtype> &values, realtype value,
                  std::string const &id, const char *variableName,
                  const char *idName) {
    values.at(findId(ids, id, variableName, idName)) = value;
}

// Writes value to every entry whose id matches and returns how many there were, which is at least
// 1. Finding none throws, so a mistyped pattern does not pass as a silent no-op. A malformed
// pattern makes the std::regex constructor throw before values is touched.
int setValueByIdRegex(std::vector<std::string> const &ids,
                      std::vector<realtype> &values, realtype value,
                      std::string const &regex, const char *variableName,
                      const char *idName) {
    std::regex const pattern(regex, std::regex_constants::ECMAScript);
    std::vector<size_t> matches;
    // regex_match must cover the whole id: the pattern k1 matches just k1, while k1.* matches k1,
    // k10 and k1_f. Positions are collected first so that nothing is written until all of them are
    // checked.
    for (size_t i = 0; i < ids.size(); ++i)
        if (std::regex_match(ids[i], pattern))
            matches.push_back(i);
    if (matches.empty())
        throw KrvException("Could not find %s with specified %s",
                           variableName, idName);
    // all or nothing: a failure halfway would leave values partly set
    for (auto i : matches)
        if (i >= values.size())
            throw std::out_of_range(
                "setValueByIdRegex: matching entry has no value");
    for (auto i : matches)
        values[i] = value;
    return static_cast<int>(matches.size());
}

// The value comes back as held in parameters, not from the unscaled copy that the model functions
// receive. Having no ids at all is reported separately from an id that is not in the list.
realtype Model::getParameterById(std::string const &par_id) const {
    if (!hasParameterIds())
        throw KrvException(
            "Could not access parameters by id as they are not set");
    return getValueById(getParameterIds(), parameters, par_id, "parameters",
                        "id");
}

realtype Model::getParameterByName(std::string const &par_name) const {
    if (!hasParameterNames())
        throw KrvException(
            "Could not access parameters by name as they are not set");
    return getValueById(getParameterNames(), parameters, par_name,
                        "parameters", "name");
}

void Model::setParameterById(std::string const &par_id, realtype value) {
    if (!hasParameterIds())
        throw KrvException(
            "Could not access parameters by id as they are not set");
    setValueById(getParameterIds(), parameters, value, par_id, "parameter",
                 "id");
    // The model functions read unscaledParameters, so it has to be rebuilt whenever parameters
    // changes; otherwise a simulation would go on using the old value.
    unscaleParameters(unscaledParameters.data());
}

int Model::setParametersByIdRegex(std::string const &par_id_regex,
                                  realtype value) {
    if (!hasParameterIds())
        throw KrvException(
            "Could not access parameters by id as they are not set");
    // If this throws, parameters has not been changed, so skipping the refresh below leaves both
    // arrays in step.
    int const n = setValueByIdRegex(getParameterIds(), parameters, value,
                                    par_id_regex, "parameter", "id");
    unscaleParameters(unscaledParameters.data());
    return n;
}

void Model::setParameterByName(std::string const &par_name, realtype value) {
    if (!hasParameterNames())
        throw KrvException(
            "Could not access parameters by name as they are not set");
    setValueById(getParameterNames(), parameters, value, par_name,
                 "parameter", "name");
    unscaleParameters(unscaledParameters.data());
}

// A name shared by several parameters is matched at each of them, whereas setParameterByName
// changes the first one.
int Model::setParametersByNameRegex(std::string const &par_name_regex,
                                    realtype value) {
    if (!hasParameterNames())
        throw KrvException(
            "Could not access parameters by name as they are not set");
    int const n = setValueByIdRegex(getParameterNames(), parameters, value,
                                    par_name_regex, "parameter", "name");
    unscaleParameters(unscaledParameters.data());
    return n;
}

realtype Model::getFixedParameterById(std::string const &par_id) const {
    if (!hasFixedParameterIds())
        throw KrvException(
            "Could not access fixed parameters by id as they are not set");
    return getValueById(getFixedParameterIds(), fixedParameters, par_id,
                        "fixedParameters", "id");
}

// Names and ids both index fixedParameters, so the two lists have to follow the same order.
realtype Model::getFixedParameterByName(std::string const &par_name) const {
    if (!hasFixedParameterNames())
        throw KrvException(
            "Could not access fixed parameters by name as they are not set");
    return getValueById(getFixedParameterNames(), fixedParameters, par_name,
                        "fixedParameters", "name");
}

// No refresh follows as in setParameterById, because the model functions read fixedParameters
// directly rather than through a converted copy.
void Model::setFixedParameterById(std::string const &par_id, realtype value) {
    if (!hasFixedParameterIds())
        throw KrvException(
            "Could not access fixed parameters by id as they are not set");
    setValueById(getFixedParameterIds(), fixedParameters, value, par_id,
                 "fixedParameters", "id");
}

int Model::setFixedParametersByIdRegex(std::string const &par_id_regex,
                                       realtype value) {
    if (!hasFixedParameterIds())
        throw KrvException(
            "Could not access fixed parameters by id as they are not set");
    return setValueByIdRegex(getFixedParameterIds(), fixedParameters, value,
                             par_id_regex, "fixedParameters", "id");
}

void Model::setFixedParameterByName(std::string const &par_name,
                                    realtype value) {
    if (!hasFixedParameterNames())
        throw KrvException(
            "Could not access fixed parameters by name as they are not set");
    setValueById(getFixedParameterNames(), fixedParameters, value, par_name,
                 "fixedParameters", "name");
}

int Model::setFixedParametersByNameRegex(std::string const &par_name_regex,
                                         realtype value) {
    if (!hasFixedParameterNames())
        throw KrvException(
            "Could not access fixed parameters by name as they are not set");
    return setValueByIdRegex(getFixedParameterNames(), fixedParameters, value,
                             par_name_regex, "fixedParameters", "name");
}

// The default queries supply no names or identifiers. Each has-query asks its
// list only when there is something to name.

bool Model::hasParameterNames() const {
    // The length of the list is not compared with np(), so a list that is too short still counts
    // as present and lookups simply fail for the missing names.
    return np() != 0 && !getParameterNames().empty();
}
// An empty list makes hasParameterNames false, so the functions that address parameters by name
// throw their "not set" error until a model supplies names.
std::vector<std::string> Model::getParameterNames() const { return {}; }

bool Model::hasStateNames() const {
    return nx != 0 && !getStateNames().empty();
}
std::vector<std::string> Model::getStateNames() const { return {}; }

bool Model::hasFixedParameterNames() const {
    return nk() != 0 && !getFixedParameterNames().empty();
}
std::vector<std::string> Model::getFixedParameterNames() const { return {}; }

bool Model::hasObservableNames() const {
    return ny != 0 && !getObservableNames().empty();
}
std::vector<std::string> Model::getObservableNames() const { return {}; }

bool Model::hasParameterIds() const {
    return np() != 0 && !getParameterIds().empty();
}
std::vector<std::string> Model::getParameterIds() const { return {}; }

bool Model::hasStateIds() const { return nx != 0 && !getStateIds().empty(); }
std::vector<std::string> Model::getStateIds() const { return {}; }

// A false result makes the functions that address constants by id throw before they search.
bool Model::hasFixedParameterIds() const {
    return nk() != 0 && !getFixedParameterIds().empty();
}
std::vector<std::string> Model::getFixedParameterIds() const { return {}; }

bool Model::hasObservableIds() const {
    return ny != 0 && !getObservableIds().empty();
}
std::vector<std::string> Model::getObservableIds() const { return {}; }

} // namespace kirvo
