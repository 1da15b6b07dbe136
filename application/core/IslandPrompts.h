#pragma once

#include "ClipPlayer.h"
#include "IslandPanel.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelmor {

class RecordingSession;

// The island's panel and its timed prompts, and the voices of the running recording that wait for
// a name: one voice prompt at a time, the others behind an open panel, a guess to confirm or deny,
// a name to type. The application model owns it and decides what is offered. Main thread.
class IslandPrompts : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString panelKind READ panelKind NOTIFY panelChanged)

public:
    // Seconds a new voice's prompt stays.
    static constexpr double voicePromptSeconds = 15;

    // The session, of the same owner, outlives the prompts.
    IslandPrompts(RecordingSession& session, std::function<double()> clock, QObject* parent = nullptr);

    const IslandPanel& panel() const { return panel_; }
    QString panelKind() const { return panel_.kindName(); }
    // When the shown prompt closes by itself, on the session's clock; none for a panel that stays.
    const std::optional<double>& promptDeadline() const { return promptDeadline_; }
    void show(const IslandPanel& panel);
    // Shows `panel` for `seconds`, unless another panel replaces it first.
    void prompt(const IslandPanel& panel, double seconds);
    // The current prompt stays until the user acts (its time limit is dropped): the island calls
    // this while a name is being typed.
    void keepPrompt();
    void promptExpired(const IslandPanel& panel);

    // The voices heard in the running recording, by label.
    const std::map<QString, NewVoice>& voices() const { return voices_; }
    std::optional<QString> guess(const QString& label) const;
    void addNewVoice(const NewVoice& voice);
    void denyGuess(const NewVoice& voice);
    void nameVoice(const NewVoice& voice, const QString& typed);
    // A naming is under way (its edit may wait for a job that holds the call's files).
    bool naming() const { return naming_ > 0; }
    void nextVoice();
    // A new recording begins: the last one's voices go.
    void clearVoices();
    // The names offered for a voice: the invited not heard yet, and the library's others.
    QStringList invitedNames() const;
    QStringList knownNames() const;
    ClipPlayer& clipPlayer() { return clipPlayer_; }
    // Where a voice of an ended recording is renamed in its folder: the edit path of the call's
    // files (AppModel::editCall); the library's edit thread alone without it.
    std::function<QCoro::Task<void>(QString folder, QString description, std::function<void()> operation)> editCall;

Q_SIGNALS:
    void panelChanged();
    void promptDeadlineChanged();
    void voicesChanged();
    // Before every panel is shown, also one that is shown already.
    void showing(const IslandPanel& next);
    // What the user is to read, or none to clear it.
    void notice(const std::optional<QString>& text);

private:
    void setVoice(const NewVoice& voice);
    QCoro::Task<void> runNameVoice(NewVoice voice, QString name);

    RecordingSession& session_;
    std::function<double()> clock_;
    IslandPanel panel_;
    std::optional<double> promptDeadline_;
    QTimer promptTimer_;  // closes the timed prompt
    IslandPanel promptFor_;
    std::map<QString, NewVoice> voices_;
    std::vector<NewVoice> waitingVoices_;
    ClipPlayer clipPlayer_;
    int naming_ = 0;  // namings under way
};

}  // namespace zelmor
