/*
 * Builds a working dialog from a template: window first, then one widget an item, then radio
 * groups and tab order. Each widget is filed under its control number in one map, and the lookups,
 * the radio calls and the focus call all go through that map. Group membership is never stored for
 * reading; it is worked out again from the template's order and its group style on each call.
 * Sizes are converted from dialog units with base units measured from the template's font.
 */
#include "app/DialogForm.h"

#include "app/IpAddressEdit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

using resources::ControlKind;
using resources::DialogBaseUnits;
using resources::DialogItem;

namespace {

int screenDpiY(const QWidget *widget)
{
    if (const QScreen *screen = widget->screen())
        return qRound(screen->logicalDotsPerInchY());
    return 96;
}

// For example, 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67, rounded to 11 pixels. Setting
// pixels rather than points keeps Qt from applying a point conversion of its own.
QFont dialogFont(const resources::DialogTemplate &dialogTemplate, int dpi)
{
    QFont font(QString::fromUtf8(dialogTemplate.fontFace));
    // The classic dialog manager sizes the font as MulDiv(points, dpi, 72) pixels.
    font.setPixelSize(DialogBaseUnits::mulDiv(dialogTemplate.pointSize, dpi, 72));
    font.setWeight(QFont::Normal);
    return font;
}

// The average is taken over the 52 letters rather than from QFontMetrics::averageCharWidth, which
// may give another number. Every horizontal place and width scales with it, so a small difference
// here shifts the whole dialog.
DialogBaseUnits baseUnitsOf(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int extent =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {resources::AverageCharWidthFromExtent(extent), metrics.height()};
}

QString captionOf(const DialogItem &item)
{
    return item.caption ? QString::fromUtf8(item.caption) : QString();
}

} // namespace

// The steps depend on each other: createControls needs the base units that setUpWindow measures,
// and the last two look up the widgets createControls has filed. The template is kept by reference
// and read again by later calls, so it has to outlive the form.
DialogForm::DialogForm(const resources::DialogTemplate &dialogTemplate, QDialog *dialog)
    : QObject(dialog), m_template(dialogTemplate), m_dialog(dialog)
{
    setUpWindow();
    createControls();
    buildRadioGroups();
    setTabOrder();
}

void DialogForm::setUpWindow()
{
    m_dialog->setWindowTitle(QString::fromUtf8(m_template.caption));
    if (!m_dialog->parentWidget()) {
        // A main window of its own: its own taskbar entry, and the boxes its
        // template asks for.
        Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (m_template.windowStyle & resources::WindowMinimizeBox)
            flags |= Qt::WindowMinimizeButtonHint;
        if (m_template.windowStyle & resources::WindowMaximizeBox)
            flags |= Qt::WindowMaximizeButtonHint;
        // This replaces the whole set of flags and hides a window that is already on screen, so it
        // belongs before the first show. A dialog with a parent keeps the flags it came with.
        m_dialog->setWindowFlags(flags);
    }
    const QFont font = dialogFont(m_template, screenDpiY(m_dialog));
    m_dialog->setFont(font);
    // Has to precede the first toPixels call below, as all of them convert with these units.
    m_baseUnits = baseUnitsOf(font);
    // Classic dialogs draw a group box's caption on its top line, and keep
    // the gap between a check mark and its text small; the templates' sizes
    // assume both.
    const int halfLine = QFontMetrics(font).height() / 2;
    // The top margin of half a line lets the frame run through the middle of the caption: a font
    // 14 pixels high gives a margin of 7.
    m_dialog->setStyleSheet(
        QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: %1px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                       " left: %2px; padding: 0 2px; }"
                       "QRadioButton, QCheckBox { spacing: 2px; }"
                       "QRadioButton::indicator, QCheckBox::indicator { width: 12px; height: 12px; }")
            .arg(halfLine)
            .arg(m_baseUnits.toPixelsX(2)));
    // A template's size is that of the client area, and Qt's resize and setFixedSize also leave
    // the window frame out, so the numbers carry over unchanged.
    const QSize templateSize(m_baseUnits.toPixelsX(m_template.cx), m_baseUnits.toPixelsY(m_template.cy));
    if (m_template.windowStyle & resources::WindowMaximizeBox) {
        // It may grow (maximised) but never below its template; the controls
        // keep their template places whatever the size, as no layout moves them.
        m_dialog->setMinimumSize(templateSize);
        m_dialog->resize(templateSize);
    } else {
        m_dialog->setFixedSize(templateSize);
    }
}

void DialogForm::createControls()
{
    for (const DialogItem &item : m_template.items) {
        QWidget *control = createControl(item);
        QRect geometry(m_baseUnits.toPixelsX(item.x), m_baseUnits.toPixelsY(item.y), m_baseUnits.toPixelsX(item.cx),
                       m_baseUnits.toPixelsY(item.cy));
        if (auto *combo = qobject_cast<QComboBox *>(control)) {
            // The template's height is the dropped-down list; closed, the box
            // is as high as its font needs.
            const int closedHeight = qMin(geometry.height(), combo->sizeHint().height());
            const int rowHeight = qMax(1, QFontMetrics(m_dialog->font()).height() + 2);
            // With a template height of 100, a closed box of 20 and rows of 16 pixels, (100 - 20)
            // / 16 shows 5 rows. A template height no larger than the closed box still gives one
            // row.
            combo->setMaxVisibleItems(qMax(1, (geometry.height() - closedHeight) / rowHeight));
            geometry.setHeight(closedHeight);
        }
        // The cast relies on createControl making a QLabel for this kind. The smaller side is
        // used, so the square icon fits its rectangle.
        if (item.kind == ControlKind::StaticIcon) {
            static_cast<QLabel *>(control)->setPixmap(
                m_dialog->windowIcon().pixmap(qMin(geometry.width(), geometry.height())));
        }
        control->setGeometry(geometry);
        control->setEnabled(!(item.style & resources::StyleDisabled));
        control->setProperty("controlId", item.id);
        // Items without a number of their own all carry kNoId, so they stay out of the map and
        // widget() cannot find them. If two items share a number, emplace keeps the first.
        if (item.id != resources::kNoId)
            m_controls.emplace(item.id, control);
        // Siblings are stacked in the order they are made, so a frame listed after its contents
        // would be painted over them. Lowered, it lies beneath them whatever the template's order.
        if (item.kind == ControlKind::GroupBox)
            control->lower();
    }
}

// The dialog is the parent and so the owner of each widget made here. Place, enabled state and
// number are left to createControls.
QWidget *DialogForm::createControl(const DialogItem &item)
{
    const QString caption = captionOf(item);
    switch (item.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto *button = new QPushButton(caption, m_dialog);
        // With auto default on, a focused button answers Enter itself; the default button answers
        // when the focus is on some other kind of control.
        button->setAutoDefault(true);
        button->setDefault(item.kind == ControlKind::DefPushButton);
        return button;
    }
    case ControlKind::RadioButton:
        return new QRadioButton(caption, m_dialog);
    case ControlKind::CheckBox:
        return new QCheckBox(caption, m_dialog);
    case ControlKind::GroupBox: {
        auto *box = new QGroupBox(caption, m_dialog);
        // A group box only frames; clicks go to what lies inside it.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    case ControlKind::Edit: {
        auto *edit = new QLineEdit(m_dialog);
        edit->setReadOnly(item.style & resources::StyleReadOnly);
        edit->setFrame(item.style & resources::StyleBorder);
        return edit;
    }
    case ControlKind::MultiLineEdit: {
        auto *pane = new QPlainTextEdit(m_dialog);
        pane->setReadOnly(item.style & resources::StyleReadOnly);
        pane->setVerticalScrollBarPolicy((item.style & resources::StyleVScroll) ? Qt::ScrollBarAlwaysOn
                                                                                : Qt::ScrollBarAsNeeded);
        // As a classic multi-line edit: tab stops every 32 dialog units
        // (eight average characters), words longer than a line broken.
        pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        pane->setTabStopDistance(m_baseUnits.toPixelsX(32));
        pane->setTabChangesFocus(!(item.style & resources::StyleWantReturn));
        // With undo on, the document would keep a history of the edits made to it, and that would
        // grow with the text in the pane.
        pane->setUndoRedoEnabled(false);
        pane->setFrameShape((item.style & resources::StyleStaticEdge) ? QFrame::StyledPanel : QFrame::NoFrame);
        if (item.style & resources::StyleWantReturn)
            pane->installEventFilter(this); // keeps Enter even while read-only
        return pane;
    }
    case ControlKind::IpAddress:
        return new IpAddressEdit(m_dialog);
    case ControlKind::DropDownList: {
        auto *combo = new QComboBox(m_dialog);
        combo->setEditable(false);
        return combo;
    }
    case ControlKind::StaticText: {
        auto *label = new QLabel(m_dialog);
        // Left on automatic detection, a caption that looks like markup would be drawn as rich
        // text.
        label->setTextFormat(Qt::PlainText);
        label->setText(caption);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::StaticIcon:
        return new QLabel(m_dialog);
    }
    // A kind the switch does not know still gets a plain widget, so createControls need not handle
    // a null pointer.
    return new QWidget(m_dialog);
}

void DialogForm::buildRadioGroups()
{
    // All radio buttons have the dialog as parent, and Qt makes such siblings exclusive among
    // themselves. Without groups of their own, checking a baud rate would uncheck the port.
    QButtonGroup *group = nullptr;
    for (const DialogItem &item : m_template.items) {
        // An item of any kind can carry the group style, so the test comes before the radio test:
        // a label with it ends the group above it. The next radio button then opens a new one.
        if (item.style & resources::StyleGroup)
            group = nullptr;
        if (item.kind != ControlKind::RadioButton)
            continue;
        if (!group) {
            group = new QButtonGroup(this);
            group->setExclusive(true);
        }
        // The button is looked up by number, so each radio button in a template needs one.
        group->addButton(widget<QAbstractButton>(item.id));
    }
}

void DialogForm::setTabOrder()
{
    QWidget *previous = nullptr;
    for (const DialogItem &item : m_template.items) {
        QWidget *control = widget(item.id);
        if (!control)
            continue;
        if (item.kind == ControlKind::GroupBox || item.kind == ControlKind::StaticText
            || item.kind == ControlKind::StaticIcon) {
            control->setFocusPolicy(Qt::NoFocus);
            continue;
        }
        // Such a control can be clicked into but is left out of the chain. If B is no tab stop, A,
        // B, C yields the single link A to C.
        if (!(item.style & resources::StyleTabStop)) {
            control->setFocusPolicy(Qt::ClickFocus);
            continue;
        }
        control->setFocusPolicy(Qt::StrongFocus);
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

QWidget *DialogForm::widget(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void DialogForm::setEnabled(int id, bool enabled)
{
    if (QWidget *control = widget(id))
        control->setEnabled(enabled);
}

// The group style is tested only on items after the first, because the first normally carries it
// itself. Other kinds of item in between are passed over without ending the group. An unknown
// firstId gives an empty list.
std::vector<QAbstractButton *> DialogForm::radioGroup(int firstId) const
{
    std::vector<QAbstractButton *> buttons;
    bool inGroup = false;
    for (const DialogItem &item : m_template.items) {
        if (!inGroup) {
            inGroup = item.id == firstId;
            if (!inGroup)
                continue;
        } else if (item.style & resources::StyleGroup) {
            break;
        }
        if (item.kind == ControlKind::RadioButton)
            if (auto *button = widget<QAbstractButton>(item.id))
                buttons.push_back(button);
    }
    return buttons;
}

int DialogForm::checkedRadio(int firstId) const
{
    const std::vector<QAbstractButton *> buttons = radioGroup(firstId);
    // The index counts buttons in template order, so the control numbers within a group need not
    // be consecutive.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

void DialogForm::checkRadio(int firstId, int index)
{
    const std::vector<QAbstractButton *> buttons = radioGroup(firstId);
    if (buttons.empty())
        return;
    // An exclusive group keeps one button checked; none is checked only
    // while it is not exclusive.
    QButtonGroup *group = buttons.front()->group();
    // Were the group still exclusive, an index of -1 would leave the old button checked, as Qt
    // refuses to uncheck the only checked one.
    if (group)
        group->setExclusive(false);
    // setChecked does not emit clicked, so handlers tied to that signal do not run when values are
    // merely shown.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(static_cast<int>(i) == index);
    if (group)
        group->setExclusive(true);
}

void DialogForm::focusFirstTabStop()
{
    for (const DialogItem &item : m_template.items) {
        QWidget *control = widget(item.id);
        // isHidden rather than isVisible: before the dialog is shown none of its children is
        // visible, yet this can already choose one.
        if (control && (item.style & resources::StyleTabStop) && control->isEnabled() && !control->isHidden()) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool DialogForm::eventFilter(QObject *watched, QEvent *event)
{
    // A want-return pane keeps Enter for itself: read-only, it would
    // otherwise pass the key on and the default button would end the dialog.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *pane = qobject_cast<QPlainTextEdit *>(watched);
        // Returning true ends the event here. A pane that can be edited is let through, as there
        // Enter has to insert a line.
        if (pane && pane->isReadOnly() && (key == Qt::Key_Return || key == Qt::Key_Enter))
            return true;
    }
    return QObject::eventFilter(watched, event);
}
