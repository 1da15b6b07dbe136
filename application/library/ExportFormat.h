#pragma once

#include "Turn.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QFileDialog;

namespace zelmor {

struct CallRecord;

// The forms a call can be saved in outside the recordings root; the raw value is the extension.
class ExportFormat {
public:
    // In the order of allCases().
    enum Value { md, txt, srt, docx, m4a };

    constexpr ExportFormat(Value v) : value_(v) {}
    constexpr Value value() const { return value_; }
    constexpr bool operator==(const ExportFormat&) const = default;

    // Only one of the five extensions, exactly.
    static std::optional<ExportFormat> fromRawValue(const QString& raw);
    QString rawValue() const;
    QString id() const { return rawValue(); }
    static QList<ExportFormat> allCases();

    // The longest file name, in bytes, that the usual file systems take.
    static constexpr qsizetype maxNameBytes = 255;
    // The title as a file name: "-" for each character that a file name or the save dialog takes
    // specially and each control character or line break, no format character but the joiners
    // within a word or an emoji, without dots or "~" in front, cut to whole characters within
    // maxNameBytes together with "." and the extension. A title that leaves nothing visible gives
    // "Звонок" and the call's date, "yyyy-MM-dd HH-mm".
    QString proposedFileName(const QString& title, const QDateTime& date) const;

    // Asks where to save in the platform's file dialog, which it opens without waiting and returns
    // (the dialog deletes itself once closed). The dialog holds its own copies of the call and the
    // turns, so the caller may change them or go away meanwhile. After confirmation it writes on
    // the main thread; a failure ends in a modal alert. `done` runs once the write has ended (after
    // opening the alert of a failure), never after a cancel. Main thread, needs a QApplication.
    QFileDialog* exportCall(const CallRecord& call, const std::vector<Turn>& turns,
                            std::function<void()> done = {}) const;

    // Writes the form to `destination`, replacing what is there. Throws ZelmorError.
    QCoro::Task<void> write(CallRecord call, std::vector<Turn> turns, QString destination) const;

    static QString plainText(const std::vector<Turn>& turns);
    static QString markdown(const CallRecord& call, const std::vector<Turn>& turns);
    static QString subtitles(const std::vector<Turn>& turns);
    static QString srtCue(int index, const Turn& turn);
    static QString srtTime(double seconds);
    // The bytes of a .docx file; throws ZelmorError when the package cannot be built.
    static QByteArray wordDocument(const CallRecord& call, const std::vector<Turn>& turns);

private:
    Value value_;
};

}  // namespace zelmor
