#pragma once

#include "CalendarWatcher.h"
#include "Settings.h"
#include "SettingsPage.h"

#include <QSettings>
#include <QTest>
#include <QVariantMap>
#include <functional>
#include <gtest/gtest.h>

namespace zelmor::test {

// The settings page over the program's own user defaults, QSettings("Zelmor", "Zelmor"), in the
// private home of the test desktop, and a calendar watcher that has not started.
class SettingsPageFixture : public ::testing::Test {
protected:
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
    // The page's group of an account; empty when it has none.
    QVariantMap group(const QString& account) const {
        for (const QVariant& g : page.groups())
            if (g.toMap().value("account").toString() == account) return g.toMap();
        return {};
    }

    QSettings defaults{QStringLiteral("Zelmor"), QStringLiteral("Zelmor")};
    Settings settings{defaults};
    CalendarWatcher watcher{defaults};
    SettingsPage page{settings, watcher};
};

}  // namespace zelmor::test
