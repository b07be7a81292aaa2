#pragma once
// The page of "/real-contact": two users who meet in person confirm it by a pairing code that
// one shows (as text and as QR code) and the other types in, or by tapping at the same moment
// (nothing senses motion); the third tab lists the contacts confirmed so far.
//
// GUI thread. Works only through RealContactService, which is the root's and outlives the
// page. Only the chosen tab exists (real_contact_tabs.h); choosing another one makes it afresh.

#include "real_contact/real_contact_tabs.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace korvelin {

class RealContactService;

class RealContactScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int currentTab READ currentTab)
    // The shake countdown's step in ms, for driven runs; a tab made afterwards takes it.
    Q_PROPERTY(int countdownStepMs READ countdownStepMs WRITE setCountdownStepMs)
public:
    enum Tab { codeTab = 0, shakeTab = 1, contactsTab = 2 };

    // onClose: what the back arrow does (the router's close: the page below, or "/settings").
    RealContactScreen(RealContactService &service, std::function<void()> onClose,
                      RealContactTimings timings = {}, QWidget *parent = nullptr);

    [[nodiscard]] int currentTab() const { return _current; }
    // The tab on screen (a PairingCodeTab, ShakeTab or ContactsListTab).
    [[nodiscard]] QWidget *tabContent() const { return _content; }
    void showTab(int index);

    [[nodiscard]] int countdownStepMs() const { return int(_timings.countdownStep.count()); }
    void setCountdownStepMs(int ms) { _timings.countdownStep = std::chrono::milliseconds(ms); }

private:
    RealContactService &_service;
    std::function<void()> _onClose;
    RealContactTimings _timings;
    QList<QPushButton *> _tabButtons;
    QVBoxLayout *_host = nullptr;
    QPointer<QWidget> _content;
    int _current = -1;
};

} // namespace korvelin
