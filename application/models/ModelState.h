#pragma once

#include <QMetaType>
#include <QString>

namespace zelmor {

// The state of one catalogue entry's file.
struct ModelState {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)

public:
    enum class Kind {
        Downloading,  // fraction done, 0 to 1
        Failed,       // message for the user
        Absent,
        Checking,     // downloaded; its SHA-256 is being computed
        Ready,        // installed
    };
    Q_ENUM(Kind)

    Kind kind = Kind::Absent;
    double fraction = 0;  // Downloading only
    QString message;      // Failed only

    static ModelState downloading(double fraction) { return {Kind::Downloading, fraction, {}}; }
    static ModelState failed(QString message) { return {Kind::Failed, 0, std::move(message)}; }
    static ModelState absent() { return {Kind::Absent, 0, {}}; }
    static ModelState checking() { return {Kind::Checking, 0, {}}; }
    static ModelState ready() { return {Kind::Ready, 0, {}}; }

    // Payloads count only for the cases that carry one.
    friend bool operator==(const ModelState& a, const ModelState& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Downloading) return a.fraction == b.fraction;
        if (a.kind == Kind::Failed) return a.message == b.message;
        return true;
    }
};

}  // namespace zelmor

Q_DECLARE_METATYPE(zelmor::ModelState)
