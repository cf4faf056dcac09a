// Which signals the temporary output's guard takes over while the file
// exists: only those left to their default action, which would end the
// process with the file behind; a host's own handlers and ignored signals
// stay as they were, and everything is given back afterwards.
#include "platform/outputfile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <cstring>

namespace {

extern "C" void HostHandler(int) {}

struct sigaction Disposition(int signal) {
    struct sigaction now;
    std::memset(&now, 0, sizeof now);
    sigaction(signal, nullptr, &now);
    return now;
}

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

TEST(OutputGuardTest, TakesOverOnlyDefaultSignalsAndGivesThemBack) {
    struct Case {
        int signal;
        void (*before)(int);
        bool takenOver;
    };
    const Case cases[] = {
        {SIGUSR1, SIG_DFL, true},
        {SIGUSR2, HostHandler, false},  // a fuzzer's timer, a sanitizer's report
        {SIGHUP, SIG_IGN, false},       // nohup
    };
    struct sigaction saved[3];
    for (size_t i = 0; i < 3; ++i) {
        saved[i] = Disposition(cases[i].signal);
        SetHandler(cases[i].signal, cases[i].before);
    }
    ASSERT_TRUE(GuardTemporaryFile("/nonexistent/.guard-test.tmp"));
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const struct sigaction during = Disposition(c.signal);
        EXPECT_EQ(during.sa_handler != c.before, c.takenOver);
    }
    ReleaseTemporaryFile();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(strsignal(cases[i].signal));
        EXPECT_EQ(Disposition(cases[i].signal).sa_handler, cases[i].before) << "not given back";
        sigaction(cases[i].signal, &saved[i], nullptr);
    }
}

}  // namespace
#endif
