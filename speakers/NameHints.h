#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace zelmor {

// A name the analysis found for an unnamed voice, with the words that support it.
struct NameHint {
    QString speaker;
    QString name;
    QString quote;

    // speaker + "→" + name: tells hints apart and is the dismissal key.
    QString id() const;
    bool operator==(const NameHint&) const = default;

    nlohmann::ordered_json toJson() const;
    static NameHint fromJson(const nlohmann::json& value);
};

// The content of a call's names.json.
struct NameHints {
    std::vector<NameHint> hints;
    QStringList dismissed;  // keys the user turned down, in that order

    // What the rules read of one transcript turn.
    struct Said {
        QString speaker;
        QString text;
    };

    // Writes names.json into the call folder atomically. Throws std::system_error.
    void save(const QString& callFolder) const;
    // names.json of the folder; nullopt when it is missing, unreadable or does not decode.
    static std::optional<NameHints> tryRead(const QString& callFolder);
    // A call's hints are a few names with their quotes; a larger names.json is damaged or
    // hostile and reads as none.
    static constexpr qint64 fileBound = qint64(1) << 20;
    static constexpr const char* fileName = "names.json";

    // The hints to show for these turns: the valid ones whose key was not turned down.
    std::vector<NameHint> visible(const std::vector<Said>& turns) const;
    // Any list of turns with `speaker` and `text`.
    template <typename Turns>
        requires requires(const Turns& t) { t.begin()->speaker; t.begin()->text; }
    std::vector<NameHint> visible(const Turns& turns) const {
        return visible(said(turns));
    }

    // The hints that pass the rules, with names trimmed, in input order.
    static std::vector<NameHint> validate(const std::vector<NameHint>& hints, const std::vector<Said>& turns);
    template <typename Turns>
        requires requires(const Turns& t) { t.begin()->speaker; t.begin()->text; }
    static std::vector<NameHint> validate(const std::vector<NameHint>& hints, const Turns& turns) {
        return validate(hints, said(turns));
    }

    // Lower case, "ё" as "е", words of letters and digits joined by single blanks.
    static QString normalizedText(const QString& text);

    nlohmann::ordered_json toJson() const;
    static NameHints fromJson(const nlohmann::json& value);

private:
    template <typename Turns>
    static std::vector<Said> said(const Turns& turns) {
        std::vector<Said> out;
        for (const auto& t : turns) out.push_back(Said{t.speaker, t.text});
        return out;
    }
};

}  // namespace zelmor
