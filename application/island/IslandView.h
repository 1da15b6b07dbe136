#pragma once

#include "IslandLayout.h"
#include "IslandPanel.h"
#include "IslandShape.h"
#include "LevelSource.h"

#include <QColor>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

class AppModel;
class IslandPrompts;
class RecordingSession;

// What the island's views show and what their controls do, decided here from the application
// model and the layout so that it can be tested without a screen; the QML only lays it out,
// binds to it and forwards clicks. One per island, for the life of the process.
class IslandView : public QObject, public LevelSource {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the island's controller")
    // The shape and where it hangs.
    Q_PROPERTY(bool shown READ shown NOTIFY shapeChanged)
    Q_PROPERTY(double shapeWidth READ shapeWidth NOTIFY shapeChanged)
    Q_PROPERTY(double shapeHeight READ shapeHeight NOTIFY shapeChanged)
    Q_PROPERTY(double topRadius READ topRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bottomRadius READ bottomRadius NOTIFY shapeChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY panelChanged)
    Q_PROPERTY(double topPadding READ topPadding NOTIFY panelChanged)
    Q_PROPERTY(double topInset READ topInset NOTIFY shapeChanged)
    Q_PROPERTY(bool hasNotch READ hasNotch NOTIFY shapeChanged)
    // The last measured height of the open panel's content; the view writes it.
    Q_PROPERTY(double contentHeight READ contentHeight WRITE setContentHeight NOTIFY shapeChanged)
    // The closed island.
    Q_PROPERTY(bool recording READ recording NOTIFY recordingStateChanged)
    Q_PROPERTY(QString compactText READ compactText NOTIFY compactChanged)
    Q_PROPERTY(QColor compactColor READ compactColor NOTIFY compactChanged)
    Q_PROPERTY(QString clock READ clock NOTIFY clockChanged)
    // The open panel: header, notice, content.
    Q_PROPERTY(QString content READ content NOTIFY panelChanged)
    Q_PROPERTY(QString contentKey READ contentKey NOTIFY panelChanged)
    Q_PROPERTY(bool recordTabSelected READ recordTabSelected NOTIFY panelChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY panelChanged)
    // The recording panel.
    Q_PROPERTY(QString recordingCaption READ recordingCaption NOTIFY recordingChanged)
    Q_PROPERTY(QString title READ title NOTIFY recordingChanged)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY recordingChanged)
    Q_PROPERTY(QString silentHint READ silentHint NOTIFY recordingChanged)
    Q_PROPERTY(QString systemAudioHint READ systemAudioHint NOTIFY recordingChanged)
    Q_PROPERTY(QString micHint READ micHint NOTIFY recordingChanged)
    Q_PROPERTY(QString writeHint READ writeHint NOTIFY recordingChanged)
    Q_PROPERTY(QString stopToolTip READ stopToolTip CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY recordingChanged)
    // The idle panel.
    Q_PROPERTY(QString idleSubtitle READ idleSubtitle NOTIFY recordingChanged)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY recordingChanged)
    // The prompts: a caption, a headline, a line below it, chips, whether the voice has a clip
    // and whether its guess is sure.
    Q_PROPERTY(QString promptCaption READ promptCaption NOTIFY promptChanged)
    Q_PROPERTY(QString promptHeadline READ promptHeadline NOTIFY promptChanged)
    Q_PROPERTY(QString promptLine READ promptLine NOTIFY promptChanged)
    Q_PROPERTY(QVariantList promptChips READ promptChips NOTIFY promptChanged)
    Q_PROPERTY(bool hasClip READ hasClip NOTIFY promptChanged)
    Q_PROPERTY(bool sure READ sure NOTIFY promptChanged)

public:
    IslandView(AppModel& model, IslandLayout& layout, QObject* parent = nullptr);

    AppModel& model() { return model_; }
    IslandShape shape() const;

    bool shown() const { return shape().visible; }
    double shapeWidth() const { return shape().width; }
    double shapeHeight() const { return shape().height; }
    double topRadius() const { return shape().topRadius; }
    double bottomRadius() const { return shape().bottomRadius; }
    bool panelOpen() const;
    double topPadding() const;
    double topInset() const;
    bool hasNotch() const { return layout_.metrics().hasNotch; }
    double contentHeight() const { return contentHeight_; }
    void setContentHeight(double height);

    bool recording() const;
    QString compactText() const;
    QColor compactColor() const;
    QString clock() const;

    QString content() const;
    QString contentKey() const;
    bool recordTabSelected() const;
    QString notice() const;

    QString recordingCaption() const;
    QString title() const;
    QVariantList chips() const;
    QString silentHint() const;
    QString systemAudioHint() const;
    QString micHint() const;
    QString writeHint() const;
    QString stopToolTip() const;
    bool busy() const;
    QString idleSubtitle() const;
    QString startTitle() const;

    QString promptCaption() const;
    QString promptHeadline() const;
    QString promptLine() const;
    QVariantList promptChips() const;
    bool hasClip() const;
    bool sure() const;

    std::pair<float, float> levels() override;

    // The island as drawn at this moment of its spring (window coordinates).
    struct Drawn {
        bool visible = false;
        QRectF rect;
        double topRadius = 0, bottomRadius = 0;
        bool operator==(const Drawn&) const = default;
    };
    const Drawn& drawn() const { return drawn_; }
    Q_INVOKABLE void reportDrawn(bool visible, const QRectF& rect, double topRadius, double bottomRadius);

    // --- What the controls do. ---
    Q_INVOKABLE void tapClosed();         // the closed island
    Q_INVOKABLE void showRecord();        // the tab "Запись"
    Q_INVOKABLE void showHistory();       // the tab "История"
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void nameUnnamed(const QString& label);  // a dashed chip of the recording panel
    Q_INVOKABLE void dismiss();           // "Не записывать", "Нет", "Продолжать запись"
    Q_INVOKABLE void remindMeeting();     // "Напомнить, когда начнётся"
    Q_INVOKABLE void recordCall();        // "Записать"
    Q_INVOKABLE void playClip();          // "Послушать", the play button
    Q_INVOKABLE void denyGuess();         // "Нет" of a known voice
    Q_INVOKABLE void confirmGuess();      // "Да"
    Q_INVOKABLE void nameVoice(const QString& name);
    Q_INVOKABLE void skipVoice();         // "Пропустить"
    // The name field changed: the prompt stays until the user acts.
    Q_INVOKABLE void keepPrompt();
    Q_INVOKABLE QStringList invitedNames() const;
    Q_INVOKABLE QStringList knownNames() const;
    Q_INVOKABLE QString namePlaceholder(const QStringList& invited) const;
    Q_INVOKABLE bool canSave(const QString& name) const;
    // What the name field says under itself: why the typed name cannot be saved, or empty.
    Q_INVOKABLE QString nameProblem(const QString& name) const;

Q_SIGNALS:
    void shapeChanged();
    void recordingStateChanged();
    void compactChanged();
    void clockChanged();
    void panelChanged();
    void recordingChanged();
    void promptChanged();
    void drawnChanged();

private:
    void onShapeInputs();
    void onPanel();

    AppModel& model_;
    RecordingSession& session_;
    IslandPrompts& prompts_;
    IslandLayout& layout_;
    double contentHeight_ = 200;
    IslandShape reported_{false, -1, -1, -1, -1};
    QTimer meetingTick_;
    Drawn drawn_;  // the meeting prompt's caption counts down
};

}  // namespace zelmor
