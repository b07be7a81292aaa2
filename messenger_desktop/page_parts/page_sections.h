#pragma once
// Pieces of the feature pages: the padded panel of a section, and for the form pages (new
// persona, new event, profile) the section title "// " + title, the framed text field of a form
// and a button across the page's width. GUI thread; each returns a new widget for the caller's
// layout to own.

#include "common/glass_panel.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvelin {

// A panel of the kit around `content`, padded by 16; `look` gives its frame and glow.
[[nodiscard]] QWidget *panelAround(QWidget *content, ui::GlassPanel::Params look = {});

// "// " followed by the title, in small bold orange capitals' spacing.
[[nodiscard]] QLabel *sectionTitle(const QString &title);

// A one-line field on the page's dark ground: orange text, a grey hint, an orange frame while it
// has the focus.
[[nodiscard]] QLineEdit *formField(const QString &hint, const QString &objectName);
// The same for text of up to `lines` lines.
[[nodiscard]] QPlainTextEdit *formTextArea(const QString &hint, const QString &objectName, int lines);

// The page's main action: an orange button across the full width, grey while disabled.
[[nodiscard]] QPushButton *wideButton(const QString &text, const QString &objectName);

} // namespace korvelin
