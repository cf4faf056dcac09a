// Collects the reports ReportLastError would show in a box, for the scope of
// one object, so that tests can check captions and texts on every platform.
#pragma once

#include "textkit/textkit.h"

#include <string>
#include <vector>

struct CapturedReport {
    std::string caption;
    std::string text;
};

class ReportCapture {
public:
    ReportCapture() {
        Reports().clear();
        SetReportSink(&ReportCapture::Sink);
    }
    ~ReportCapture() { SetReportSink(nullptr); }
    ReportCapture(const ReportCapture &) = delete;
    ReportCapture &operator=(const ReportCapture &) = delete;

    const std::vector<CapturedReport> &reports() const { return Reports(); }

private:
    static std::vector<CapturedReport> &Reports() {
        static std::vector<CapturedReport> reports;
        return reports;
    }
    static void Sink(const char *caption, const char *text) {
        Reports().push_back({caption ? caption : "", text ? text : ""});
    }
};
