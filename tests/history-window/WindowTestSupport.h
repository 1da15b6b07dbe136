#pragma once

#include "AppServices.h"
#include "CalendarWatcher.h"

#include <QQuickItem>

namespace zelmor::test {

// The real calendar watcher behind the model's calendar, showing its demo meetings and calendars.
class DemoCalendar final : public CalendarService {
public:
    explicit DemoCalendar(CalendarWatcher& watcher) : watcher_(watcher) {}
    void setOnSoon(std::function<void(const Meeting&)>) override {}
    void start() override {}
    std::optional<Meeting> currentMeeting() const override { return std::nullopt; }
    void loadDemo(int count) override { watcher_.loadDemo(count); }
    QObject* object() override { return &watcher_; }

private:
    CalendarWatcher& watcher_;
};

// A shown item below `under` by its object name, through the visual tree (list delegates and
// popups have no object parent to find them by).
inline QQuickItem* findShown(QQuickItem* under, const QString& name) {
    if (!under->isVisible()) return nullptr;
    if (under->objectName() == name) return under;
    for (QQuickItem* child : under->childItems())
        if (QQuickItem* found = findShown(child, name)) return found;
    return nullptr;
}

}  // namespace zelmor::test
