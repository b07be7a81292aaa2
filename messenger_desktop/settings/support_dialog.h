#pragma once
// The support dialog: the signed-in user's support requests ("tickets"), the thread of one with
// a reply field, and the form for a new one. Everything comes from the service's support
// interface (SupportApi) and is loaded again after every successful send; nothing is stored.
//
// Views: the list (start), the form ("new") and a thread (a ticket's id in text form). The
// texts of the three fields and the chosen category stay while the dialog is open and are
// cleared only by a successful send. One send flag serves both send buttons, so a reply and a
// new request never go at the same time. An answer that arrives after the dialog closed is
// dropped. GUI thread; the dialog deletes itself when it closes.

#include "common/glass_dialog.h"
#include "util/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace korvelin {

class SupportDialog : public ui::GlassDialog {
    Q_OBJECT
    // "" for the list, "new" for the form, otherwise the id of the ticket shown.
    Q_PROPERTY(QString view READ view)
    Q_PROPERTY(QString error READ error)
    Q_PROPERTY(bool loading READ isLoading)
    Q_PROPERTY(bool sending READ isSending)
public:
    // baseUrl: "https://" + service host; token: the session token (bearer of every request).
    SupportDialog(QString baseUrl, QString token, QSslConfiguration ssl, QWidget *parent = nullptr);

    [[nodiscard]] const QString &token() const { return _token; }
    [[nodiscard]] QString view() const { return _view.value_or(QString()); }
    [[nodiscard]] QString error() const { return _error.value_or(QString()); }
    [[nodiscard]] bool isLoading() const { return _loading; }
    [[nodiscard]] bool isSending() const { return _sending; }

    // The status label and colour ("status" missing counts as "open").
    [[nodiscard]] static QString statusLabel(const Json &ticket);
    [[nodiscard]] static QColor statusColor(const Json &ticket);
    // The small line under a ticket's subject: label, the message count, the update time.
    [[nodiscard]] static QString ticketLine(const Json &ticket);

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _reply(QString ticketId);
    QCoro::Task<void> _create();
    void goTo(std::optional<QString> view);
    void refresh();
    void fitHeight();
    void setSending(bool sending);
    [[nodiscard]] QWidget *buildList();
    [[nodiscard]] QWidget *buildThread(const QString &ticketId);
    [[nodiscard]] QWidget *buildForm();
    void paintChips();

    QString _baseUrl;
    QString _token;
    QSslConfiguration _ssl;
    QList<Json> _tickets;
    bool _loading = true;
    std::optional<QString> _error;
    std::optional<QString> _view;
    QString _category = QStringLiteral("question");
    bool _sending = false;

    QToolButton *_back;
    QLabel *_title;
    QLabel *_errorLabel;
    QVBoxLayout *_bodyHost;
    QPointer<QWidget> _body;
    // The fields live for the dialog; each view borrows the ones it shows.
    QLineEdit *_subject;
    QPlainTextEdit *_message;
    QLabel *_counter;
    QPlainTextEdit *_replyField;
    QPushButton *_createButton;
    QPushButton *_replyButton;
    QWidget *_form;
    QWidget *_replyRow;
    QList<QPushButton *> _chips;
};

} // namespace korvelin
