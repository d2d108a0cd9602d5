#ifndef KIRVO_TESTS_SUPPORT_CAPTURED_WARNINGS_H
#define KIRVO_TESTS_SUPPORT_CAPTURED_WARNINGS_H

// The one place tests take the core's warnings from: while a WarningCapture
// lives, every warning is kept (and none is printed); the previous sink is
// back when it goes.

#include "kirvo/exception.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kirvo_test {

struct CapturedWarning {
    std::string id;
    std::string text;
};

class WarningCapture {
  public:
    WarningCapture() : previous_(kirvo::warnMsgIdAndTxt) {
        captured().clear();
        kirvo::warnMsgIdAndTxt = &WarningCapture::sink;
    }
    ~WarningCapture() { kirvo::warnMsgIdAndTxt = previous_; }
    WarningCapture(WarningCapture const &) = delete;
    WarningCapture &operator=(WarningCapture const &) = delete;

    std::vector<CapturedWarning> const &warnings() const { return captured(); }
    bool empty() const { return captured().empty(); }
    void clear() { captured().clear(); }

    int count(std::string const &id) const {
        int n = 0;
        for (auto const &w : captured())
            n += w.id == id;
        return n;
    }
    bool has(std::string const &id) const { return count(id) > 0; }

    /** every warning as "id: text", one a line, for failure messages */
    std::string text() const {
        std::string all;
        for (auto const &w : captured())
            all += w.id + ": " + w.text + "\n";
        return all;
    }

  private:
    // a plain function pointer is the sink, so the list cannot be a member
    static std::vector<CapturedWarning> &captured() {
        static std::vector<CapturedWarning> list;
        return list;
    }
    static void sink(const char *id, const char *format, ...) {
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        captured().push_back({id ? id : "", text});
    }

    kirvo::msgIdAndTxtFp previous_;
};

} // namespace kirvo_test

#endif // KIRVO_TESTS_SUPPORT_CAPTURED_WARNINGS_H
