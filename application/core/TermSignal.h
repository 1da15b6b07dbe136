#pragma once

#include <QObject>

class QSocketNotifier;

namespace zelmor {

// Turns SIGTERM into a signal on the main thread: the handler only writes a byte to a pipe whose
// other end the main loop reads. The signal is never ignored (Linux would discard it).
class TermSignal : public QObject {
    Q_OBJECT
public:
    explicit TermSignal(QObject* parent = nullptr);
    ~TermSignal() override;

Q_SIGNALS:
    void received();

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelmor
