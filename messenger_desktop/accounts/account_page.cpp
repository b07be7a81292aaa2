/*
 * Builds the frame, form column, error line and button that a derived page fills, and drives one
 * request from click to result. A derived submit() ends in refuse() or startRequest(); the latter
 * starts runRequest(), which waits for the answer and either stores an error text or puts the code
 * card in front. State goes one way: _isLoading and _errorText are set first, then refresh()
 * copies them into the widgets. The error line and button have no place in the layout until the
 * derived constructor puts them there.
 */
#include "accounts/account_page.h"

#include "auth/auth_controls.h"
#include "auth/auth_scaffold.h"
#include "common/icons.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QLineEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {
const QString kSubtitle = QStringLiteral("// E2E-verschlüsselt");
}

// ---------------------------------------------------------------------------------------------
PasswordEyeButton::PasswordEyeButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] {
        _obscured = !_obscured;
        refresh();
    });
    refresh();
}

void PasswordEyeButton::addField(QLineEdit *field)
{
    // The refresh gives the new field the current state at once, so one added after a click
    // matches the others.
    _fields << field;
    refresh();
}

void PasswordEyeButton::refresh()
{
    for (QLineEdit *field : std::as_const(_fields))
        if (field)
            field->setEchoMode(_obscured ? QLineEdit::Password : QLineEdit::Normal);
    // Text and icon name what the next click does, not the present state: with _obscured true they
    // offer "Passwort anzeigen".
    const QString text =
        _obscured ? QStringLiteral("Passwort anzeigen") : QStringLiteral("Passwort verbergen");
    setToolTip(text);
    setAccessibleName(text);
    setIcon(makeIcon(_obscured ? IconKind::visibility : IconKind::visibilityOff, AppColors::textGrey, 18));
}

// ---------------------------------------------------------------------------------------------
BusyButtonSlot::BusyButtonSlot(QString label, QString busyLabel, QString objectName,
                               std::function<void()> onPressed, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _busyLabel(std::move(busyLabel)),
      _buttonName(std::move(objectName)), _onPressed(std::move(onPressed))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void BusyButtonSlot::setBusy(bool busy)
{
    // refresh() calls this on each state change. Without the early return, a refused form (busy
    // false to false) would replace its button for nothing.
    if (busy == _busy)
        return;
    _busy = busy;
    rebuild();
}

void BusyButtonSlot::rebuild()
{
    // The old button may be the one whose click runs this: it leaves the page now and is deleted
    // once its event is done.
    if (_button) {
        _button->hide();
        // The old button stays a child until the event loop deletes it. Clearing its name keeps a
        // lookup by object name from finding two.
        _button->setObjectName(QString());
        layout()->removeWidget(_button);
        _button->deleteLater();
    }
    // A busy button gets an empty action, so it cannot start a second request. _onPressed is
    // copied rather than moved because the next idle button needs it again.
    _button = new AuthPrimaryButton(_label, _busyLabel, _busy, _busy ? std::function<void()>{} : _onPressed);
    _button->setObjectName(_buttonName);
    layout()->addWidget(_button);
}

// ---------------------------------------------------------------------------------------------
AccountPage::AccountPage(Texts texts, std::function<void()> back, std::function<void()> onContinue,
                         QWidget *parent)
    : QWidget(parent), _texts(std::move(texts)), _onContinue(std::move(onContinue))
{
    setObjectName(_texts.name + QStringLiteral("Screen"));
    _frames = new QStackedLayout(this);
    _frames->setContentsMargins(0, 0, 0, 0);

    // The frame first, with its still empty body: the page's form is then made in its place.
    auto *body = new QWidget;
    _formColumn = new QVBoxLayout(body);
    _formColumn->setContentsMargins(0, 0, 0, 0);
    _formColumn->setSpacing(16);

    _back = new QToolButton;
    _back->setObjectName(QStringLiteral("AccountBack"));
    _back->setAutoRaise(true);
    _back->setCursor(Qt::PointingHandCursor);
    _back->setIcon(makeIcon(IconKind::arrowBack, AppColors::accentOrange, 24));
    _back->setIconSize(QSize(24, 24));
    _back->setFixedSize(48, 48);
    _back->setToolTip(QStringLiteral("Zurück"));
    _back->setAccessibleName(QStringLiteral("Zurück zur Anmeldung"));
    connect(_back, &QToolButton::clicked, this, std::move(back));

    _frames->addWidget(new AuthScaffold(_texts.formLabel, kSubtitle, body, _back, this));

    // The sign-in card's rhythm: 16 px before the error line, 24 px before the button.
    _error = new AuthErrorText(QString());
    _error->setObjectName(_texts.name + QStringLiteral("Error"));
    _error->setContentsMargins(0, 16, 0, 0);
    _error->hide();
    // submit() is pure virtual here. The lambda puts the call off until a click, when the derived
    // page is fully built.
    _button = new BusyButtonSlot(_texts.buttonLabel, _texts.busyLabel, _texts.name + QStringLiteral("Button"),
                                 [this] { submit(); });
    _button->setContentsMargins(0, 24, 0, 0);
}

QString AccountPage::pageLabel() const
{
    const QWidget *shown = _frames->currentWidget();
    return shown ? shown->accessibleName() : QString();
}

// Calls the virtual setFormEnabled(), so it must not run from this class's constructor.
void AccountPage::refresh()
{
    setFormEnabled(!_isLoading);
    _button->setBusy(_isLoading);
    if (_errorText) {
        _error->setMessage(*_errorText);
        _error->show();
    } else {
        _error->hide();
    }
}

void AccountPage::refuse(const QString &error)
{
    _errorText = error;
    refresh();
}

void AccountPage::startRequest(QCoro::Task<AuthApiResult> request)
{
    // The busy state has to be set before the coroutine starts: a QCoro task runs as soon as it is
    // called, so with an answer already there runRequest() could finish inside startDetached() and
    // its result would be overwritten. A running request is not checked for here; submit() does
    // that.
    _isLoading = true;
    _errorText.reset();
    refresh();
    startDetached(runRequest(std::move(request)));
}

QCoro::Task<void> AccountPage::runRequest(QCoro::Task<AuthApiResult> request)
{
    // The coroutine can outlive the page, so the pointer is taken before the wait and checked
    // before a member is touched.
    QPointer<AccountPage> self(this);
    const AuthApiResult result = co_await std::move(request);
    if (!self)
        co_return;
    _isLoading = false;
    if (!result.ok()) {
        _errorText = result.error();
        refresh();
        co_return;
    }
    // A success without a code still leads on, with an empty one.
    const Json &answer = *result.data();
    // A missing, null or numeric "recoveryCode" gives an empty string, so _recoveryCode holds a
    // value after a success either way.
    const auto code = answer.find("recoveryCode");
    _recoveryCode = code != answer.end() && code->is_string()
                        ? QString::fromStdString(code->get<std::string>())
                        : QString();
    // This ends the busy state of the form, which makes its fields and button usable again behind
    // the card. From here on it is _card being set that tells submit() to do nothing.
    refresh();

    // The form stays behind, hidden, for good: what was typed there is still the page's until it
    // is left.
    _card = new RecoveryCodeCard({.code = *_recoveryCode,
                                  .buttonLabel = _texts.cardButton,
                                  .busyLabel = _texts.cardBusy,
                                  .busy = false,
                                  .errorText = std::nullopt,
                                  .onContinue = _onContinue});
    auto *frame = new AuthScaffold(_texts.codeLabel, kSubtitle, _card, nullptr, this);
    // The frame must be in the stack before it can be made current; adding it alone leaves the
    // form in front.
    _frames->addWidget(frame);
    _frames->setCurrentWidget(frame);
}

} // namespace korvelin
