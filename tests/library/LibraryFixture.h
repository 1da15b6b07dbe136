#pragma once

#include "TestSupport.h"

#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoroTask>

namespace zelmor::test {

// Every test of this binary shares one recordings root (ZELMOR_HOME), emptied before each test:
// the library works out some of its paths once per process.
class LibraryTest : public ::testing::Test {
public:
    static QString root();
    // A call folder in the root with a meta.json holding `meta`; returns its path.
    static QString makeCall(const QString& name, const nlohmann::json& meta = {{"duration_sec", 60}});
    static void writeJson(const QString& path, const nlohmann::json& value);
    static nlohmann::json readJson(const QString& path);
    // Phrases as [start, end, speaker, text].
    static void writeTranscript(const QString& folder,
                                const std::vector<std::tuple<double, double, QString, QString>>& phrases);
    static int mode(const QString& path);

protected:
    void SetUp() override;
};

}  // namespace zelmor::test
