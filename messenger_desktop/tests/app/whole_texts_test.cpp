// Every text of the dialogs and pages shown whole: no label or button narrower or lower than its
// text, none cut by a parent, at the default font size and at the largest the font-size dialog
// offers; the sign-in card stays put when its error line appears, and the buttons of the account
// pages keep their distance from the field above. Set KORVELIN_UI_SHOTS to a folder for a
// picture of each dialog and page.

#include "app_fakes.h"
#include "korvelin_test.h"
#include "page_test_support.h"
#include "responder_test_case.h"

#include "accounts/recover_screen.h"
#include "accounts/register_screen.h"
#include "auth/auth_controls.h"
#include "auth/auth_scaffold.h"
#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "navigation/login_screen.h"
#include "profile/profile_service.h"
#include "real_contact/mood_code_screen.h"
#include "services/platform/memory_preference_store.h"
#include "services/preferences_service.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/password_service.h"
#include "settings/settings_screen.h"
#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::test::shown;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

using DialogOpener = void (SettingsScreen::*)();
Q_DECLARE_METATYPE(DialogOpener)

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The main window's size when the program starts.
constexpr QSize kWindow(1200, 800);

// The widest word of a text in `metrics`: a wrapped label can break only between words.
int widestWord(const QFontMetrics &metrics, const QString &text)
{
    int widest = 0;
    for (const QString &word : text.split(QRegularExpression(s("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// What a text widget needs to show its text whole; none for a widget without text.
std::optional<QSize> neededFor(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->text().isEmpty())
            return std::nullopt;
        if (!label->wordWrap())
            return label->sizeHint();
        const QMargins m = label->contentsMargins();
        const int frame = 2 * label->margin() + m.left() + m.right();
        return QSize(widestWord(QFontMetrics(label->font()), label->text()) + frame,
                     label->heightForWidth(label->width()));
    }
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        if (button->text().isEmpty())
            return std::nullopt;
        // The room the button's style leaves for its text (its padding and border taken off).
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.features = button->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QFontMetrics metrics(button->font());
        const QSize text(metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&'))),
                         metrics.height());
        return QSize(w->width() - room.width() + text.width(), w->height() - room.height() + text.height());
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text().isEmpty() ? std::nullopt : std::optional<QSize>(button->sizeHint());
    // The pages' signature line lays out its own text.
    if (qobject_cast<ui::VireldeSignature *>(w))
        return w->sizeHint();
    return std::nullopt;
}

// The text a text widget shows, for the report.
QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (qobject_cast<ui::VireldeSignature *>(w))
        return ui::VireldeSignature::text();
    return {};
}

// What of the texts under `root` (itself included) is not shown whole: a label or button smaller
// than its text needs, or reaching out of a parent that cuts it off. A scroll area's viewport
// cuts by design: what it holds is whole where it is scrolled to.
QStringList cutTexts(QWidget *root)
{
    QCoreApplication::sendPostedEvents();
    QStringList out;
    QList<QWidget *> all = root->findChildren<QWidget *>();
    all.prepend(root);
    for (QWidget *w : std::as_const(all)) {
        if (!w->isVisible())
            continue;
        const std::optional<QSize> needed = neededFor(w);
        if (!needed)
            continue;
        const QString what = s("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), textOf(w));
        // One pixel of rounding either way.
        if (needed->width() > w->width() + 1 || needed->height() > w->height() + 1)
            out << s("%1 is %2x%3, needs %4x%5")
                       .arg(what)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(needed->width())
                       .arg(needed->height());
        QRect area = w->rect();
        for (QWidget *child = w; child != root && child->parentWidget(); child = child->parentWidget()) {
            QWidget *parent = child->parentWidget();
            area.translate(child->pos());
            if (qobject_cast<QScrollArea *>(parent->parentWidget()) &&
                static_cast<QScrollArea *>(parent->parentWidget())->viewport() == parent)
                break;
            if (!parent->rect().contains(area)) {
                out << s("%1 reaches out of its %2")
                           .arg(what, QString::fromLatin1(parent->metaObject()->className()));
                break;
            }
            area = area.intersected(parent->rect());
        }
    }
    return out;
}

void shoot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    QVERIFY(widget->grab().save(QDir(dir).filePath(name + s(".png"))));
}

// A page in a window of the main window's size.
template <typename Page> struct ShownPage {
    QWidget window;
    Page *page;
    explicit ShownPage(Page *made) : page(made)
    {
        window.resize(kWindow);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page->setParent(&window);
        layout->addWidget(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::sendPostedEvents();
    }
};

enum class AccountForm { signIn, registration, recovery };

} // namespace

Q_DECLARE_METATYPE(AccountForm)

class WholeTextsTest : public ResponderTestCase {
    Q_OBJECT

    WebSocketBridgeService _bridge{ServiceEndpoint(s("localhost:1"))};
    SessionService _session;
    std::unique_ptr<MemoryPreferenceStore> _store;
    std::unique_ptr<PreferencesService> _preferences;
    std::unique_ptr<ProfileService> _profile;
    std::unique_ptr<PasswordService> _password;

    static void fontSizes(const std::function<void(const char *, const QString &)> &row)
    {
        // The default and the largest the font-size dialog offers.
        for (const char *size : {"medium", "large"})
            row(size, s(size));
    }

    // The page of a form, its error line shown or not.
    static QWidget *accountPage(AccountForm form, bool withError, SessionService &session)
    {
        const auto go = [](const QString &, const QVariant &) {};
        const ServiceEndpoint nowhere(s("127.0.0.1:1"));
        switch (form) {
        case AccountForm::signIn: {
            auto *page = new LoginScreen(session, go);
            if (withError)
                page->handleLogin();
            return page;
        }
        case AccountForm::registration: {
            auto *page = new RegisterScreen(session, nowhere, go);
            if (withError)
                page->submit();
            return page;
        }
        case AccountForm::recovery: {
            auto *page = new RecoverScreen(nowhere, QString(), go);
            if (withError)
                page->submit();
            return page;
        }
        }
        return nullptr;
    }

    // The application's look as the program has it, and what it was before.
    QPalette _palette;
    QFont _font;
    QString _styleSheet;

private Q_SLOTS:
    void initTestCase()
    {
        ResponderTestCase::initTestCase();
        _palette = qApp->palette();
        _font = qApp->font();
        _styleSheet = qApp->styleSheet();
        ui::AppTheme::darkTheme().apply(*qApp);
    }
    void cleanupTestCase()
    {
        qApp->setStyleSheet(_styleSheet);
        qApp->setPalette(_palette);
        qApp->setFont(_font);
    }
    void init()
    {
        resetResponder();
        _store = std::make_unique<MemoryPreferenceStore>();
        _preferences = std::make_unique<PreferencesService>(*_store);
        _profile = std::make_unique<ProfileService>(_bridge);
        pointAt(_profile->layer().apiClient(), _responder);
        _password = std::make_unique<PasswordService>(_bridge);
        pointAt(_password->layer().apiClient(), _responder);
        ui::NoticeBar::displayTime = 60s;
    }
    void cleanup()
    {
        reportIfFailed();
        ui::NoticeBar::displayTime = 4000ms;
        _password.reset();
        _profile.reset();
        _preferences.reset();
        _store.reset();
    }

    void settingsDialogs_data()
    {
        QTest::addColumn<DialogOpener>("open");
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<QString>("fontSize");
        const struct {
            const char *name;
            DialogOpener open;
            const char *dialog;
        } dialogs[] = {
            {"shortcuts", &SettingsScreen::showShortcutsDialog, "ShortcutsDialog"},
            {"account info", &SettingsScreen::showAccountInfoDialog, "AccountInfoDialog"},
            {"app info", &SettingsScreen::showAppInfoDialog, "AppInfoDialog"},
            {"trust levels", &SettingsScreen::showTrustInfoDialog, "TrustInfoDialog"},
            {"mood emoji", &SettingsScreen::showEmojiPickerDialog, "MoodEmojiDialog"},
            {"font size", &SettingsScreen::showFontSizeDialog, "FontSizeDialog"},
            {"vapor default", &SettingsScreen::showVaporTimerDialog, "VaporTimerDialog"},
            {"password", &SettingsScreen::showChangePasswordDialog, "PasswordDialog"},
            {"sign-out", &SettingsScreen::showLogoutDialog, "LogoutDialog"},
            {"mood code", &SettingsScreen::showShareMoodCodeDialog, "ShareMoodCodeDialog"},
            {"interests", &SettingsScreen::showInterestsDialog, "InterestsDialog"},
            {"availability", &SettingsScreen::showAvailabilityDialog, "AvailabilityDialog"},
            {"soundtrack", &SettingsScreen::showMoodSongDialog, "MoodSongDialog"},
            {"licence", &SettingsScreen::showLicenseDialog, "LicenseDialog"},
        };
        for (const auto &d : dialogs)
            fontSizes([&](const char *size, const QString &value) {
                QTest::addRow("%s, %s", d.name, size) << d.open << s(d.dialog) << value;
            });
    }
    void settingsDialogs()
    {
        QFETCH(DialogOpener, open);
        QFETCH(QString, dialogName);
        QFETCH(QString, fontSize);
        _preferences->setFontSize(fontSize);
        auto *page = new SettingsScreen(
            {.profile = _profile.get(), .preferences = _preferences.get(), .password = _password.get()});
        ShownPage<SettingsScreen> shownPage(page);
        (page->*open)();
        auto *dialog = shown<QDialog>(page, dialogName.toLatin1().constData());
        QVERIFY2(dialog, qPrintable(dialogName));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        shoot(dialog, s("%1-%2").arg(dialogName, fontSize));
        const QStringList cut = cutTexts(dialog);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(s("\n"))));
        dialog->close();
    }

    // The licence dialog's own buttons speak the toolkit's English (its Close is the toolkit's
    // standard button), and the licences behind it are the toolkit's own about box.
    void theLicenceDialogLeadsToTheToolkitsLicences()
    {
        auto *page = new SettingsScreen({.preferences = _preferences.get()});
        ShownPage<SettingsScreen> shownPage(page);
        page->showLicenseDialog();
        auto *box = shown<QMessageBox>(page, "LicenseDialog");
        QVERIFY(box);
        QCOMPARE(shown<QPushButton>(box, "LicenseViewLicenses")->text(), s("View licenses"));
        QCOMPARE(shown<QPushButton>(box, "LicenseClose")->text(), s("Close"));
        QCOMPARE(box->buttonRole(shown<QPushButton>(box, "LicenseClose")), QMessageBox::RejectRole);
        // The toolkit's box runs its own event loop: it is looked at and closed from inside it.
        QStringList cut{s("<no about box>")};
        QString title;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, page, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *about = qobject_cast<QMessageBox *>(w);
                if (!about || about == box || !about->isVisible())
                    continue;
                poll.stop();
                title = about->windowTitle();
                shoot(about, s("LicensesOfTheToolkit"));
                cut = cutTexts(about);
                about->close();
                return;
            }
        });
        poll.start();
        QTest::mouseClick(shown<QPushButton>(box, "LicenseViewLicenses"), Qt::LeftButton);
        QTRY_COMPARE(title, s("About Qt"));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(s("\n"))));
    }

    void accountPages_data()
    {
        QTest::addColumn<AccountForm>("form");
        QTest::addColumn<bool>("withError");
        QTest::addColumn<QString>("shotName");
        for (const auto &[name, form] : {std::pair{"sign-in", AccountForm::signIn},
                                         {"registration", AccountForm::registration},
                                         {"recovery", AccountForm::recovery}}) {
            QTest::addRow("%s", name) << form << false << s("%1").arg(s(name));
            QTest::addRow("%s with its error", name) << form << true << s("%1-error").arg(s(name));
        }
    }
    void accountPages()
    {
        QFETCH(AccountForm, form);
        QFETCH(bool, withError);
        QFETCH(QString, shotName);
        ShownPage<QWidget> shownPage(accountPage(form, withError, _session));
        shoot(&shownPage.window, shotName);
        const QStringList cut = cutTexts(&shownPage.window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(s("\n"))));
        // The footer's line is on the page, whole, once scrolled to.
        auto *footer = shownPage.window.findChild<ui::VireldeSignature *>();
        QVERIFY(footer && footer->isVisible());
        QCOMPARE(footer->height(), footer->sizeHint().height());
    }

    void moodCodePageEmojiPicker()
    {
        auto *page = new MoodCodeScreen(*_profile, nullptr, nullptr);
        ShownPage<MoodCodeScreen> shownPage(page);
        page->showEmojiPicker();
        QVERIFY(page->emojiPicker());
        QVERIFY(QTest::qWaitForWindowExposed(page->emojiPicker()));
        shoot(page->emojiPicker(), s("MoodEmojiPicker"));
        const QStringList cut = cutTexts(page->emojiPicker());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(s("\n"))));
    }

    // The card does not move when its error line comes (nor sideways, as a scroll bar that came
    // with it would move it).
    void theSignInCardStaysPutWhenItsErrorAppears()
    {
        auto *page = new LoginScreen(_session, [](const QString &, const QVariant &) {});
        ShownPage<LoginScreen> shownPage(page);
        auto *card = page->findChild<ui::AuthCard *>();
        QVERIFY(card);
        const auto place = [&] {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
            return card->mapTo(&shownPage.window, QPoint(0, 0));
        };
        const QPoint before = place();
        page->handleLogin();
        QVERIFY(page->errorLine()->isVisible());
        QCOMPARE(place(), before);
        QVERIFY(cutTexts(&shownPage.window).isEmpty());
    }

    // The orange button keeps the card's gap to what stands above it, error line or not.
    void theAccountButtonsKeepTheirDistance_data()
    {
        QTest::addColumn<AccountForm>("form");
        QTest::addColumn<bool>("withError");
        QTest::addRow("registration") << AccountForm::registration << false;
        QTest::addRow("registration with its error") << AccountForm::registration << true;
        QTest::addRow("recovery") << AccountForm::recovery << false;
        QTest::addRow("recovery with its error") << AccountForm::recovery << true;
    }
    void theAccountButtonsKeepTheirDistance()
    {
        QFETCH(AccountForm, form);
        QFETCH(bool, withError);
        ShownPage<QWidget> shownPage(accountPage(form, withError, _session));
        auto *account = qobject_cast<AccountPage *>(shownPage.page);
        QVERIFY(account);
        BusyButtonSlot *slot = account->submitButton();
        const int buttonTop = slot->button()->mapTo(&shownPage.window, QPoint(0, 0)).y();
        // The lowest of the card's other shown parts above the button.
        int above = 0;
        for (QWidget *w : slot->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != slot && w->isVisible())
                above = std::max(above, w->mapTo(&shownPage.window, QPoint(0, w->height())).y());
        QVERIFY2(buttonTop - above >= 12, qPrintable(s("%1 px").arg(buttonTop - above)));
    }
};

KORVELIN_TEST(WholeTextsTest)
#include "whole_texts_test.moc"
