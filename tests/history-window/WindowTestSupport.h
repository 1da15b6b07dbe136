#pragma once

#include "AppServices.h"
#include "CalendarWatcher.h"
#include "CoreTestSupport.h"
#include "QuickSupport.h"
#include "TranscriptWindowController.h"

#include <QQuickWindow>
#include <memory>
#include <optional>
#include <stdexcept>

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

// A model with the history window over it; the window goes before the model.
class HistoryWindowTest : public ModelTest {
protected:
    void TearDown() override {
        controller.reset();
        ModelTest::TearDown();
    }
    // Shows the window at the id (or keeps its selection) and waits for its first frame.
    QQuickWindow& open(const std::optional<QString>& id = std::nullopt) {
        controller->show(id);
        QQuickWindow* w = controller->window();
        if (!w || !waitDrawn(*w)) throw std::runtime_error("the window did not show");
        return *w;
    }

    std::unique_ptr<TranscriptWindowController> controller;
};

}  // namespace zelmor::test
