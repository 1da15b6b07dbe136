/*
 * Carries SIGTERM from the handler through a non-blocking pipe to a notifier, which drains the
 * pipe and emits received().
 */
#include "TermSignal.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zelmor {

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int) {
    // write() may change errno under the code that the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);  // a full pipe already says it
    errno = saved;
}

}  // namespace

TermSignal::TermSignal(QObject* parent) : QObject(parent) {
    // An open pipe is used again by a later object; if none can be made, SIGTERM keeps the
    // handling it had.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TermSignal::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

TermSignal::~TermSignal() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
}

// Several bytes waiting give one received(); an empty pipe ends the loop instead of blocking it.
void TermSignal::drain() {
    char bytes[64];
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
    Q_EMIT received();
}

}  // namespace zelmor
