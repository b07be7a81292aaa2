#include "parental/parental_widgets.h"

#include "common/flow_layout.h"
#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin::parental {

using namespace ui;

namespace {
QString css(const QColor &c)
{
    return AppColors::css(c);
}
} // namespace

// ---- PromptField --------------------------------------------------------------------------------

PromptField::PromptField(const QString &hint, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PromptFrame"));
    setStyleSheet(
        QStringLiteral("QFrame#PromptFrame { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(css(AppColors::pageBlack), css(AppColors::lineGrey)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 6, 4);
    row->setSpacing(4);
    row->addWidget(
        plainLabel(QStringLiteral("> "), AppTheme::textStyle(14, QFont::Bold), AppColors::onlineGreen));
    _edit = new QLineEdit;
    _edit->setPlaceholderText(hint);
    _edit->setFont(AppTheme::textStyle(14));
    _edit->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; padding: 6px 0;"
                       " lineedit-password-character: 8226; }")
            .arg(css(AppColors::onlineGreen)));
    QPalette palette = _edit->palette();
    palette.setColor(QPalette::PlaceholderText, AppColors::textGrey);
    _edit->setPalette(palette);
    row->addWidget(_edit, 1);
}

void PromptField::addTrailing(QWidget *widget)
{
    layout()->addWidget(widget);
}

// ---- PinInput -----------------------------------------------------------------------------------

PinInput::PinInput(const QString &hint, const QString &objectPrefix, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _field = new PromptField(hint);
    lineEdit()->setObjectName(objectPrefix + QStringLiteral("Field"));
    lineEdit()->setMaxLength(maxLength);
    // A numeric keyboard is only a hint: any character can be typed.
    lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    _eye = iconButton(IconKind::visibilityOff, AppColors::textGrey, objectPrefix + QStringLiteral("Eye"), 20);
    _field->addTrailing(_eye);
    column->addWidget(_field);
    _counter = plainLabel(QString(), AppTheme::textStyle(11), AppColors::textGrey);
    _counter->setObjectName(objectPrefix + QStringLiteral("Counter"));
    column->addWidget(_counter, 0, Qt::AlignRight);
    connect(_eye, &QToolButton::clicked, this, [this] { setObscured(!_obscured); });
    connect(lineEdit(), &QLineEdit::textChanged, this, &PinInput::updateCounter);
    setObscured(true);
    updateCounter();
}

void PinInput::setObscured(bool obscured)
{
    _obscured = obscured;
    lineEdit()->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // The crossed-out eye while the PIN is hidden, the open one while it shows.
    _eye->setIcon(
        makeIcon(obscured ? IconKind::visibilityOff : IconKind::visibility, AppColors::textGrey, 20));
    _eye->setProperty("obscured", obscured);
}

void PinInput::updateCounter()
{
    _counter->setText(QString::number(lineEdit()->text().size()) + QLatin1Char('/') +
                      QString::number(maxLength));
}

// ---- ChipList -----------------------------------------------------------------------------------

ChipList::ChipList(QColor textColor, QWidget *parent) : QWidget(parent), _textColor(std::move(textColor))
{
    _flow = new FlowLayout(this, 6, 6);
}

void ChipList::setEntries(const QStringList &entries)
{
    _entries = entries;
    while (QLayoutItem *item = _flow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < entries.size(); ++i) {
        auto *chip = new QFrame;
        chip->setObjectName(QStringLiteral("ParentalChip"));
        chip->setProperty("entry", entries[i]);
        chip->setStyleSheet(
            QStringLiteral(
                "QFrame#ParentalChip { background: %1; border: 1px solid %2; border-radius: 6px; }")
                .arg(css(AppColors::raisedGrey), css(AppColors::lineGrey)));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(2);
        row->addWidget(plainLabel(entries[i], AppTheme::textStyle(12), _textColor));
        auto *remove =
            iconButton(IconKind::close, AppColors::alertRed, QStringLiteral("ParentalChipRemove"), 14);
        remove->setProperty("entry", entries[i]);
        connect(remove, &QToolButton::clicked, this, [this, i] { emit removeRequested(i); });
        row->addWidget(remove);
        _flow->addWidget(chip);
    }
    updateGeometry();
}

// ---- SettingRow ---------------------------------------------------------------------------------

SettingRow::SettingRow(const Look &look, QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(look.title);
    setAccessibleName(look.title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(look.title, AppTheme::textStyle(14, QFont::Bold), look.titleColor));
    if (!look.subtitle.isEmpty()) {
        _subtitle = wrappedPlainLabel(look.subtitle, AppTheme::textStyle(12), look.subtitleColor);
        texts->addWidget(_subtitle);
    }
    row->addLayout(texts, 1);
}

void SettingRow::setLeading(QWidget *widget)
{
    _leading = widget;
    static_cast<QHBoxLayout *>(layout())->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void SettingRow::setTrailing(QWidget *widget)
{
    _trailing = widget;
    static_cast<QHBoxLayout *>(layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

QString SettingRow::subtitle() const
{
    return _subtitle ? _subtitle->text() : QString();
}

void SettingRow::paintEvent(QPaintEvent *)
{
    if (!underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::withOpacity(AppColors::accentOrange, 0.06));
    p.drawRoundedRect(QRectF(rect()), AppShape::controlRadius, AppShape::controlRadius);
}

// ---- TimeBox ------------------------------------------------------------------------------------

TimeBox::TimeBox(const QString &label, const QString &time, QWidget *parent)
    : QAbstractButton(parent), _label(label), _time(time)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(time);
    setAccessibleName(label + QLatin1Char(' ') + time);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TimeBox::sizeHint() const
{
    return {140, 78};
}

void TimeBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(underMouse() ? AppColors::accentOrange : AppColors::lineGrey, 1));
    p.setBrush(AppColors::deepBlack);
    p.drawRoundedRect(box, AppShape::controlRadius, AppShape::controlRadius);
    p.setFont(AppTheme::textStyle(11));
    p.setPen(AppColors::textGrey);
    p.drawText(QRectF(0, 10, width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, _label);
    p.setFont(AppTheme::textStyle(28, QFont::Bold));
    p.setPen(AppColors::accentOrange);
    p.drawText(QRectF(0, 28, width(), 40), Qt::AlignHCenter | Qt::AlignVCenter, _time);
}

// ---- panels -------------------------------------------------------------------------------------

QWidget *panelAround(QWidget *content)
{
    return new GlassPanel(content, {.padding = QMargins(16, 16, 16, 16)});
}

QWidget *sectionPanel(IconKind icon, const QString &title, const QList<QWidget *> &rows)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(iconLabel(icon, AppColors::accentOrange, 20));
    head->addWidget(plainLabel(QStringLiteral("// ") + title, AppTheme::textStyle(14, QFont::Bold),
                               AppColors::onlineGreen),
                    1);
    layout->addLayout(head);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(AppColors::lineGrey)));
            layout->addWidget(divider);
        }
        layout->addWidget(rows[i]);
    }
    return panelAround(column);
}

} // namespace korvelin::parental
