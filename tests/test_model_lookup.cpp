/*
 * Checks how model values are found and changed through text keys, either an exact identifier or
 * name or a regular expression. The ValueById tests drive the free lookup functions on plain
 * vectors, where the identifier at a position belongs to the value at the same position. The
 * ModelLookup tests go through the model's own getters and setters, often on a fresh named()
 * model, and compare the stored vectors afterwards. Failed lookups are compared by their text,
 * which messageOf extracts from the exception. A recurring rule is that a failed call leaves the
 * values as they were.
 */
#include "test_model_fixture.h"

#include "kirvo/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kirvo;
using kirvo::test::BareModel;
using kirvo::test::Dims;
using kirvo::test::NamedModel;

namespace {

/** np = 3, nk = 2; identifiers and names differ, identifier k1 twice. */
NamedModel named() {
    NamedModel m;
    m.setParameters({10.0, 20.0, 30.0});
    m.setFixedParameters({4.0, 5.0});
    // The lists run parallel to the values: position 2 holds 30.0 under id k1 and name decay,
    // while an exact search for k1 stops at position 0 and gives 10.0.
    m.parameterIds = {"k1", "k2", "k1"};
    m.parameterNames = {"rate one", "rate two", "decay"};
    m.fixedParameterIds = {"c1", "c2"};
    m.fixedParameterNames = {"dose", "volume"};
    return m;
}

// Runs f and returns the text of the KrvException it raises. If f returns normally, the fixed text
// comes back instead, matches no expected message and makes the comparison fail with readable
// output. Unrelated exception types pass through to the calling test.
std::string messageOf(std::function<void()> const &f) {
    try {
        f();
    } catch (KrvException const &e) {
        return e.what();
    }
    return "(nothing raised)";
}

} // namespace

TEST(ValueById, FirstExactMatchIsUsed) {
    std::vector<std::string> const ids = {"k1", "k2", "k1"};
    std::vector<realtype> values = {1.0, 2.0, 3.0};
    // k1 stands at positions 0 and 2 and the search stops at 0, so the result is 1.0 and not 3.0.
    // The last two arguments supply words for the error message.
    EXPECT_EQ(getValueById(ids, values, "k1", "parameters", "id"), 1.0);
    EXPECT_EQ(getValueById(ids, values, "k2", "parameters", "id"), 2.0);
    setValueById(ids, values, 9.0, "k1", "parameter", "id");
    EXPECT_EQ(values, (std::vector<realtype>{9.0, 2.0, 3.0}));
    // a prefix is not a match
    EXPECT_EQ(messageOf([&] {
                  getValueById(ids, values, "k", "parameters", "id");
              }),
              "Could not find parameters with specified id");
    // Here the key is longer than the stored k1, the reverse of the prefix case. The message says
    // name although the same list is searched, because the wording comes from the caller.
    EXPECT_EQ(messageOf([&] {
                  setValueById(ids, values, 1.0, "k12", "parameter", "name");
              }),
              "Could not find parameter with specified name");
    EXPECT_EQ(values, (std::vector<realtype>{9.0, 2.0, 3.0}));
}

TEST(ValueById, PatternMustMatchTheWholeIdentifier) {
    struct Case {
        const char *pattern;
        std::vector<realtype> after;
        int count;
    } const cases[] = {
        {"k1", {0, 1, 0, 1, 1}, 2},
        {"k.*", {0, 0, 0, 0, 1}, 4},
        {"k[0-9]", {0, 0, 0, 1, 1}, 3},
        {"xk1", {1, 1, 1, 1, 0}, 1},
        {"K1", {}, 0}, // case-sensitive
        {"1", {}, 0},  // a matching part is not enough
    };
    std::vector<std::string> const ids = {"k1", "k2", "k1", "kdeg", "xk1"};
    for (auto const &c : cases) {
        // All values start at 1 and matches are set to 0, so the zeros in the expected vector mark
        // the matched positions. For k[0-9] these are 0, 1 and 2, a count of 3: kdeg has no digit
        // after the k and xk1 has an extra leading letter.
        std::vector<realtype> values(5, 1.0);
        // A pattern without a match raises an exception instead of returning 0, so these cases
        // check the message and leave their expected vector empty.
        if (c.count == 0) {
            EXPECT_EQ(messageOf([&] {
                          setValueByIdRegex(ids, values, 0.0, c.pattern,
                                            "parameter", "id");
                      }),
                      "Could not find parameter with specified id")
                << c.pattern;
            EXPECT_EQ(values, std::vector<realtype>(5, 1.0));
            continue;
        }
        EXPECT_EQ(setValueByIdRegex(ids, values, 0.0, c.pattern, "parameter",
                                    "id"),
                  c.count)
            << c.pattern;
        EXPECT_EQ(values, c.after) << c.pattern;
    }
}

TEST(ValueById, MoreIdentifiersThanValues) {
    std::vector<std::string> const ids = {"a", "b", "a2"};
    std::vector<realtype> values = {1.0, 2.0};
    // a2 is found at position 2 but the values end at position 1, so the failure is
    // std::out_of_range and not the text for an unknown identifier.
    EXPECT_THROW(getValueById(ids, values, "a2", "parameters", "id"),
                 std::out_of_range);
    // a pattern matching an entry without value changes nothing at all
    EXPECT_THROW(setValueByIdRegex(ids, values, 0.0, "a.*", "parameter", "id"),
                 std::out_of_range);
    // The pattern matches positions 0 and 2. Position 0 does have a value, so writing during the
    // search would leave 0.0 there before position 2 fails.
    EXPECT_EQ(values, (std::vector<realtype>{1.0, 2.0}));
}

TEST(ModelLookup, DefaultModelHasNoNamesOrIdentifiers) {
    // Without lists the accessors must say that they are not set, which is a different text from
    // the one for a key missing in an existing list.
    BareModel m;
    struct Case {
        std::function<void()> call;
        const char *text;
    } const cases[] = {
        {[&] { m.getParameterById("a"); },
         "Could not access parameters by id as they are not set"},
        {[&] { m.setParameterById("a", 1.0); },
         "Could not access parameters by id as they are not set"},
        {[&] { m.setParametersByIdRegex("a", 1.0); },
         "Could not access parameters by id as they are not set"},
        {[&] { m.getParameterByName("a"); },
         "Could not access parameters by name as they are not set"},
        {[&] { m.setParameterByName("a", 1.0); },
         "Could not access parameters by name as they are not set"},
        {[&] { m.setParametersByNameRegex("a", 1.0); },
         "Could not access parameters by name as they are not set"},
        {[&] { m.getFixedParameterById("a"); },
         "Could not access fixed parameters by id as they are not set"},
        {[&] { m.setFixedParameterById("a", 1.0); },
         "Could not access fixed parameters by id as they are not set"},
        {[&] { m.setFixedParametersByIdRegex("a", 1.0); },
         "Could not access fixed parameters by id as they are not set"},
        {[&] { m.getFixedParameterByName("a"); },
         "Could not access fixed parameters by name as they are not set"},
        {[&] { m.setFixedParameterByName("a", 1.0); },
         "Could not access fixed parameters by name as they are not set"},
        {[&] { m.setFixedParametersByNameRegex("a", 1.0); },
         "Could not access fixed parameters by name as they are not set"},
    };
    for (auto const &c : cases)
        EXPECT_EQ(messageOf(c.call), c.text);
    EXPECT_FALSE(m.hasParameterIds());
    EXPECT_FALSE(m.hasParameterNames());
    EXPECT_FALSE(m.hasStateIds());
    EXPECT_FALSE(m.hasStateNames());
    EXPECT_FALSE(m.hasFixedParameterIds());
    EXPECT_FALSE(m.hasFixedParameterNames());
    EXPECT_FALSE(m.hasObservableIds());
    EXPECT_FALSE(m.hasObservableNames());
    EXPECT_TRUE(m.getParameterIds().empty());
    EXPECT_TRUE(m.getObservableNames().empty());
}

TEST(ModelLookup, HasQueriesAskTheOverriddenListOnlyWhenThereIsACount) {
    // Parameters, constants, states and observables all number zero here, yet their lists get an
    // entry below, so an answer taken from the lists would wrongly be true.
    Dims d;
    d.p = {};
    d.plist = {};
    d.k = {};
    d.nx = d.nxtrue = 0;
    d.nnz = 0;
    d.idlist = {};
    d.ny = d.nytrue = 0;
    NamedModel empty(d);
    empty.parameterIds = empty.parameterNames = {"a"};
    empty.fixedParameterIds = empty.fixedParameterNames = {"a"};
    empty.stateIds = empty.stateNames = {"a"};
    empty.observableIds = empty.observableNames = {"a"};
    EXPECT_FALSE(empty.hasParameterIds());
    EXPECT_FALSE(empty.hasParameterNames());
    EXPECT_FALSE(empty.hasFixedParameterIds());
    EXPECT_FALSE(empty.hasFixedParameterNames());
    EXPECT_FALSE(empty.hasStateIds());
    EXPECT_FALSE(empty.hasStateNames());
    EXPECT_FALSE(empty.hasObservableIds());
    EXPECT_FALSE(empty.hasObservableNames());
    // The counter still at 0 shows that the answers came from the counts, without asking the
    // overridden lists.
    EXPECT_EQ(empty.calls, 0);

    NamedModel full;
    full.parameterIds = full.parameterNames = {"a", "b", "c"};
    full.fixedParameterIds = full.fixedParameterNames = {"a", "b"};
    full.stateIds = full.stateNames = {"a", "b", "c"};
    full.observableIds = full.observableNames = {"a", "b"};
    EXPECT_TRUE(full.hasParameterIds());
    EXPECT_TRUE(full.hasParameterNames());
    EXPECT_TRUE(full.hasFixedParameterIds());
    EXPECT_TRUE(full.hasFixedParameterNames());
    EXPECT_TRUE(full.hasStateIds());
    EXPECT_TRUE(full.hasStateNames());
    EXPECT_TRUE(full.hasObservableIds());
    EXPECT_TRUE(full.hasObservableNames());
    // With non-zero counts, the eight queries ask their lists once each.
    EXPECT_EQ(full.calls, 8);
    // an empty list answers false
    full.stateIds.clear();
    EXPECT_FALSE(full.hasStateIds());
}

TEST(ModelLookup, ParametersByIdAndName) {
    NamedModel m = named();
    EXPECT_EQ(m.getParameterById("k1"), 10.0);
    EXPECT_EQ(m.getParameterById("k2"), 20.0);
    EXPECT_EQ(m.getParameterByName("decay"), 30.0);
    EXPECT_EQ(messageOf([&] { m.getParameterById("decay"); }),
              "Could not find parameters with specified id");
    EXPECT_EQ(messageOf([&] { m.getParameterByName("k1"); }),
              "Could not find parameters with specified name");
    EXPECT_EQ(messageOf([&] { m.setParameterById("decay", 1.0); }),
              "Could not find parameter with specified id");
    EXPECT_EQ(messageOf([&] { m.setParameterByName("k2", 1.0); }),
              "Could not find parameter with specified name");
    // k.* would match all three identifiers, so this failure shows that the names are searched and
    // not the ids.
    EXPECT_EQ(messageOf([&] { m.setParametersByNameRegex("k.*", 1.0); }),
              "Could not find parameter with specified name");
    EXPECT_EQ(m.getParameters(), (std::vector<realtype>{10.0, 20.0, 30.0}));

    m.setParameterById("k2", 21.0);
    m.setParameterByName("decay", 31.0);
    EXPECT_EQ(m.getParameters(), (std::vector<realtype>{10.0, 21.0, 31.0}));
    EXPECT_EQ(m.getUnscaledParameters(), m.getParameters());
}

TEST(ModelLookup, PatternSettersChangeExactlyTheMatchingValues) {
    struct Case {
        // The model is an argument because each case runs on its own fresh one; zeros left by one
        // case would otherwise blur the next.
        std::function<int(NamedModel &)> call;
        int count;
        std::vector<realtype> parameters;
        std::vector<realtype> constants;
    } const cases[] = {
        {[](NamedModel &m) { return m.setParametersByIdRegex("k1", 0.0); }, 2,
         {0, 20, 0}, {4, 5}},
        {[](NamedModel &m) { return m.setParametersByIdRegex("k.", 0.0); }, 3,
         {0, 0, 0}, {4, 5}},
        {[](NamedModel &m) {
             return m.setParametersByNameRegex("rate .*", 0.0);
         },
         2, {0, 0, 30}, {4, 5}},
        {[](NamedModel &m) { return m.setParametersByNameRegex("decay", 0.0); },
         1, {10, 20, 0}, {4, 5}},
        {[](NamedModel &m) {
             return m.setFixedParametersByIdRegex("c[12]", 0.0);
         },
         2, {10, 20, 30}, {0, 0}},
        {[](NamedModel &m) {
             return m.setFixedParametersByNameRegex("vol.*", 0.0);
         },
         1, {10, 20, 30}, {4, 0}},
    };
    for (auto const &c : cases) {
        NamedModel m = named();
        EXPECT_EQ(c.call(m), c.count);
        // Starting from 10, 20, 30, the id pattern k1 hits positions 0 and 2 and leaves 0, 20, 0.
        // Parameters and constants are both compared, so a setter that touches the wrong vector is
        // noticed.
        EXPECT_EQ(m.getParameters(), c.parameters);
        EXPECT_EQ(m.getFixedParameters(), c.constants);
    }
}

TEST(ModelLookup, ParameterSettersRestoreTheUnscaledValues) {
    NamedModel m = named();
    m.setParameterScale(std::vector<ParameterScaling>{
        ParameterScaling::none, ParameterScaling::log10,
        ParameterScaling::ln});
    m.setParameters({1.0, 1.0, 0.0});
    // Setters take the scaled value and the getter returns it unchanged. With log10 scaling, 2.0
    // must appear as 10^2 = 100 among the unscaled values, which would stay at 10 if they were not
    // recomputed.
    m.setParameterById("k2", 2.0);
    EXPECT_EQ(m.getParameterById("k2"), 2.0);
    EXPECT_DOUBLE_EQ(m.getUnscaledParameters()[1], 100.0);
    m.setParameterByName("decay", 1.0);
    EXPECT_DOUBLE_EQ(m.getUnscaledParameters()[2], 2.718281828459045);
    // One scaled value gives three unscaled ones: -1 without scaling, 10^-1 = 0.1 with log10 and
    // e^-1, about 0.368, with ln.
    EXPECT_EQ(m.setParametersByIdRegex("k.", -1.0), 3);
    EXPECT_DOUBLE_EQ(m.getUnscaledParameters()[0], -1.0);
    EXPECT_DOUBLE_EQ(m.getUnscaledParameters()[1], 0.1);
    EXPECT_DOUBLE_EQ(m.getUnscaledParameters()[2], 0.36787944117144233);
    EXPECT_EQ(m.setParametersByNameRegex("rate two", 0.0), 1);
    EXPECT_DOUBLE_EQ(m.getUnscaledParameters()[1], 1.0);
}

TEST(ModelLookup, ConstantsByIdAndName) {
    NamedModel m = named();
    EXPECT_EQ(m.getFixedParameterById("c2"), 5.0);
    EXPECT_EQ(m.getFixedParameterByName("dose"), 4.0);
    m.setFixedParameterById("c1", 1.5);
    m.setFixedParameterByName("volume", 2.5);
    EXPECT_EQ(m.getFixedParameters(), (std::vector<realtype>{1.5, 2.5}));
    // dose is the name of c1, not an id. For constants the getter and the setter both word the
    // message with fixedParameters, unlike the parameter accessors, whose setters use the
    // singular.
    EXPECT_EQ(messageOf([&] { m.getFixedParameterById("dose"); }),
              "Could not find fixedParameters with specified id");
    EXPECT_EQ(messageOf([&] { m.setFixedParameterByName("c1", 0.0); }),
              "Could not find fixedParameters with specified name");
}

TEST(ModelLookup, InvalidPatternChangesNothing) {
    NamedModel m = named();
    // An unclosed group or bracket fails when the regular expression is built, and
    // std::regex_error reaches the caller as it is.
    EXPECT_THROW(m.setParametersByIdRegex("(", 0.0), std::regex_error);
    EXPECT_THROW(m.setFixedParametersByNameRegex("[", 0.0), std::regex_error);
    EXPECT_EQ(m.getParameters(), (std::vector<realtype>{10.0, 20.0, 30.0}));
    EXPECT_EQ(m.getFixedParameters(), (std::vector<realtype>{4.0, 5.0}));
}

TEST(ModelLookup, FailingPatternSetterLeavesParametersAndUnscaledValuesAlone) {
    // more identifiers than parameters: the match at position 3 has no value
    NamedModel m = named();
    // The stored 10, 20, 30 now count as exponents, so the unscaled values differ from them and a
    // partial update would show: a written 0.0 would turn 10^10 into 1.
    m.setParameterScale(ParameterScaling::log10);
    m.parameterIds = {"k1", "k2", "k3", "k4"};
    // auto without a reference makes a copy, so the later comparison is against the values from
    // before the failing call.
    auto const unscaled = m.getUnscaledParameters();
    EXPECT_THROW(m.setParametersByIdRegex("k.", 0.0), std::out_of_range);
    EXPECT_EQ(m.getParameters(), (std::vector<realtype>{10.0, 20.0, 30.0}));
    EXPECT_EQ(m.getUnscaledParameters(), unscaled);
}
