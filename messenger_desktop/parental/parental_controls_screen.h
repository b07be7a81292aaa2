#pragma once
// The page of "/parental-controls": the parental-control state of ParentalControlService in one
// of four forms (loading, disabled, locked, unlocked), the setup dialog that switches parental
// controls on, the PIN gate that every change passes first, and the changes themselves.
//
// GUI thread. The page holds no copy of the settings: every form is built from the service each
// time it notifies. The service is not owned and outlives the page; dialogs are the page's
// children and go with it, and an answer that arrives after the page went touches nothing of it.

#include "parental/parental_dialogs.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace korvelin {

class ParentalControlService;

class ParentalControlsScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString form READ formName)
public:
    enum class Form { loading, disabled, locked, unlocked };

    // onClose: what the back arrow does (the router's close: the page below, or "/settings").
    ParentalControlsScreen(ParentalControlService &service, std::function<void()> onClose,
                           QWidget *parent = nullptr);

    [[nodiscard]] Form form() const { return _form; }
    [[nodiscard]] QString formName() const;
    // Whether the page still holds a typed PIN (for the tests of its forgetting; never the PIN).
    [[nodiscard]] bool holdsTypedPin() const { return !_pinField.isEmpty(); }

    // The notice when the service refuses PIN checks after too many wrong PINs.
    static inline const QString pinRefusedNotice = QStringLiteral("Zu viele Versuche, bitte später erneut");

private:
    void rebuild();
    [[nodiscard]] QWidget *buildDisabledForm();
    [[nodiscard]] QWidget *buildLockedForm();
    [[nodiscard]] QWidget *buildUnlockedForm();
    [[nodiscard]] QWidget *buildStatusSection();
    [[nodiscard]] QWidget *buildTimeWindowSection();
    [[nodiscard]] QWidget *buildContactModeSection();
    [[nodiscard]] QWidget *buildAgeProfileSection();

    // The PIN gate: true at once while the PIN window is open, else the PIN dialog's answer.
    QCoro::Task<bool> requirePinVerification();
    // The PIN dialog: true when the service accepted the PIN typed there.
    QCoro::Task<bool> showPinDialog();
    // The same dialog, answering the PIN the service accepted there, or none.
    QCoro::Task<std::optional<QString>> askPin();
    QCoro::Task<void> showSetupPinDialog();

    // The changes; each passes the gate first and stops on false.
    QCoro::Task<void> setPaused(bool paused);
    QCoro::Task<void> deactivate();
    QCoro::Task<void> pickTime(bool start);
    QCoro::Task<void> clearTimeWindow();
    QCoro::Task<void> setContactMode(QString mode);
    QCoro::Task<void> setBlockMedia(bool block);
    QCoro::Task<void> applyProfile(int option);
    QCoro::Task<void> updateBlockedWords();
    QCoro::Task<void> updateEmergencyContacts();
    QCoro::Task<void> updateMessageLimit();
    // The list editors share one course: the gate, the dialog on a copy, the save.
    using ListGetter = QStringList (ParentalControlService::*)() const;
    using ListSetter = QCoro::Task<bool> (ParentalControlService::*)(QStringList);
    QCoro::Task<void> editRuleList(parental::ListEditorLook look, ListGetter current, ListSetter save);

    ParentalControlService &_service;
    std::function<void()> _onClose;
    QVBoxLayout *_bodyHost = nullptr;
    QPointer<QWidget> _body;
    Form _form = Form::loading;
    // The text of the open PIN dialog's field, emptied when the dialog opens and when it closes,
    // so no PIN stays behind in the page.
    QString _pinField;
};

} // namespace korvelin
