#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zelmor {

// The content of a call's transcript.json: the phrases in time order.
struct TranscriptFile {
    struct Phrase {
        double start = 0;  // seconds from the start of the call
        double end = 0;
        QString speaker;
        QString text;

        bool operator==(const Phrase&) const = default;
    };

    std::vector<Phrase> segments;

    bool operator==(const TranscriptFile&) const = default;

    // The two files' names in a call folder.
    static constexpr const char* fileName = "transcript.json";
    static constexpr const char* markdownName = "transcript.md";
    // transcript.json of a call folder.
    static QString path(const QString& folder);
    // transcript.md of a call folder.
    static QString markdownPath(const QString& folder);

    // A phrase as the decoder finds it: the texts are the file's UTF-8, unescaped and checked.
    struct PhraseView {
        double start = 0;
        double end = 0;
        std::string_view speaker;
        std::string_view text;
    };

    // Strict: every phrase needs all four keys with their JSON types; other keys are ignored.
    // nullopt when the bytes do not decode. The texts come as label() and phraseText() give them.
    static std::optional<TranscriptFile> decode(const QByteArray& bytes);
    // The same decoding, for a reader that needs no copy of the phrases: `use` gets them once,
    // and the views live only until it returns. False, and no call, when the bytes do not decode.
    static bool decodeViews(const QByteArray& bytes, const std::function<void(const std::vector<PhraseView>&)>& use);
    // A speaker's label and a phrase's text as they enter from a file or the helper: without
    // control and hidden characters, and the text within the bound of a phrase. A label keeps its
    // length: the edits find it by equality in the other files of the call.
    static QString label(const QString& speaker);
    static QString phraseText(const QString& text);

    // Pretty-printed, keys in the order start, end, speaker, text, slashes not escaped.
    QByteArray encoded() const;

    // Throws ZelmorError when the file is missing or unreadable, or does not decode.
    static TranscriptFile read(const QString& folder);
    // nullopt when missing, unreadable or undecodable.
    static std::optional<TranscriptFile> tryRead(const QString& folder);

    // The readable transcript: the header "# Звонок <folder name>", then one block per run of
    // phrases of one speaker.
    QString markdown(const QString& folderName) const;

    // A transcript.json of the folder that is there but does not decode goes aside, renamed to
    // transcript.damaged.json (or transcript.damaged-2.json…), so that a new transcript never
    // writes over what may still be saved by hand. Throws ZelmorError when it cannot be moved.
    static void keepDamaged(const QString& folder);

    // Write transcript.json, or transcript.md, of the folder atomically. Throw ZelmorError.
    void save(const QString& folder) const;
    void saveMarkdown(const QString& folder) const;
};

}  // namespace zelmor
