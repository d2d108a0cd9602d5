#ifndef KIRVO_TESTS_SUPPORT_CASE_NAMES_H
#define KIRVO_TESTS_SUPPORT_CASE_NAMES_H

// Readable names for the cases of parameterised tests, so that a failing
// case names itself in a test log instead of showing its bytes.

#include "kirvo/defines.h"

#include <cctype>
#include <ostream>
#include <string>

namespace kirvo_test {

/** A description as a test name: letters and digits, anything else one "_". */
inline std::string caseName(std::string const &description) {
    std::string name;
    for (char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? "case" : name;
}

inline std::string methodName(kirvo::SensitivityMethod method) {
    switch (method) {
    case kirvo::SensitivityMethod::none:
        return "none";
    case kirvo::SensitivityMethod::forward:
        return "forward";
    case kirvo::SensitivityMethod::adjoint:
        return "adjoint";
    }
    return "method" + std::to_string(static_cast<int>(method));
}

} // namespace kirvo_test

namespace kirvo {

// Found by the test framework through ADL, so a case prints as its method.
inline void PrintTo(SensitivityMethod method, std::ostream *os) {
    *os << kirvo_test::methodName(method);
}

} // namespace kirvo

#endif // KIRVO_TESTS_SUPPORT_CASE_NAMES_H
