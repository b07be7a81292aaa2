#pragma once
// The verification block of the settings page and its request dialog.
//
// The block shows the state of VerificationService, decided in this order: a verified role
// ("Status: Geprüft"), a pending request, a rejected one (its row opens the request dialog), an
// administrator's question (the questions, then "Erneut anfragen"), and otherwise the offer to
// ask ("Anfrage senden"). It rebuilds on every change of the service. The rows stand in a plain
// column; the page puts it into its card. The rows that lead to a request call `onRequest`, the
// page's opener of the request dialog: the dialog belongs to the page, which may rebuild the block
// while the dialog is open. GUI thread; the service outlives the block.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace korvelin {

class VerificationService;

class VerificationBlock : public QWidget {
    Q_OBJECT
    // Which of the five states the block shows: "verified", "pending", "rejected", "inquiry" or
    // "none" (for readers of the widget tree, the test driver).
    Q_PROPERTY(QString state READ state)
public:
    VerificationBlock(VerificationService &service, std::function<void()> onRequest,
                      QWidget *parent = nullptr);

    [[nodiscard]] QString state() const { return _state; }

    // The request dialog over `page`: a reason, "Senden" and "Abbrechen". A blank reason gets the
    // notice "Bitte gib eine Begründung an" and the dialog stays; otherwise the request is sent
    // (the button stays disabled until the answer, so a second press sends nothing), the dialog
    // closes, and while `page` is still shown the notice "Anfrage gesendet" or "Fehler beim
    // Senden" follows. Ends when the dialog has closed.
    static QCoro::Task<void> showRequestDialog(QWidget *page, VerificationService &service);

private:
    void rebuild();
    void request();

    VerificationService &_service;
    std::function<void()> _onRequest;
    QVBoxLayout *_column;
    QPointer<QWidget> _shown;
    QString _state;
};

} // namespace korvelin
