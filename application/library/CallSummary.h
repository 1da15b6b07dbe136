#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace zelmor {

// The content of a call's summary.json.
struct CallSummary {
    // One task; `at` is its identity in every edit.
    struct Item {
        QString who;    // the assignee; empty when unknown
        QString what;
        QString due;    // the deadline as said; possibly empty
        QString quote;  // the words of the call behind it
        double at = 0;  // seconds into the call
        std::optional<QString> said;       // speaker label of the quote
        std::optional<double> confidence;  // 0 to 1
        std::optional<bool> manual;        // set once the user decided by hand

        bool operator==(const Item&) const = default;
    };

    QString title;
    QString line;         // one-sentence summary
    QStringList summary;  // the summary points
    std::vector<Item> tasks;
    std::optional<std::vector<Item>> maybe;     // candidates not yet confirmed
    std::optional<std::vector<double>> removed;  // `at` of candidates the user rejected

    bool operator==(const CallSummary&) const = default;

    // summary.json of a call folder.
    static constexpr const char* fileName = "summary.json";
    static QString path(const QString& folder);

    // The most points, tasks and candidates each that are read: the summary job writes a dozen
    // at most for each part of a call, and a file with thousands (damaged, or made to harm)
    // would make the panel build a card for each.
    static constexpr qsizetype mostItems = 100;

    // Strict on the required keys; a null optional reads as absent. nullopt when it does not
    // decode. Only the first mostItems points, tasks and candidates are read; those after them
    // are not checked either.
    static std::optional<CallSummary> decode(const QByteArray& bytes);
    // Pretty-printed, slashes not escaped; absent optionals are left out.
    QByteArray encoded() const;

    // nullopt when summary.json is missing, unreadable or does not decode.
    static std::optional<CallSummary> tryRead(const QString& folder);
    // Writes summary.json into the folder atomically; throws ZelmorError and leaves the old file.
    void save(const QString& folder) const;
};

}  // namespace zelmor
