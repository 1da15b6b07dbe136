#pragma once

#include "AppServices.h"
#include "CalendarWatcher.h"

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

}  // namespace zelmor::test
