/*
 * Builds a dialog from a static template and runs it in the manner of the classic dialog classes.
 * Create() derives the base units from the template's font, makes the widgets, groups the radio
 * buttons, chains the tab order and lets OnInitDialog() fill the controls before the window is
 * shown. The id-to-widget map filled by createControls() is what the later steps and the data
 * exchange look controls up in. Button clicks, Enter and Escape all end in dispatchClicked(),
 * where a registered handler goes before the built-in OK and Cancel, and EndDialog() closes the
 * window.
 */
#include "platform/Dialog.h"

#include "platform/DataExchange.h"
#include "platform/IpAddressCtrl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace platform {

namespace {

int screenDpiY(const QWidget *widget)
{
    if (const QScreen *screen = widget->screen())
        return qRound(screen->logicalDotsPerInchY());
    return 96;
}

// The size is set in pixels for the given dpi, so that text and dialog units scale together: 9
// points at 96 dpi are 9 * 96 / 72 = 12 pixels.
QFont dialogFont(const DialogTemplate &dialogTemplate, int dpi)
{
    QFont font(QString::fromUtf8(dialogTemplate.fontFace));
    // Windows sizes a dialog font as -MulDiv(points, dpi, 72) pixels.
    font.setPixelSize(DialogBaseUnits::mulDiv(dialogTemplate.pointSize, dpi, 72));
    font.setWeight(QFont::Normal);
    return font;
}

// The average width comes from the joint extent of the 52 letters, so another font face changes
// the size of the whole dialog, not only of its text.
DialogBaseUnits baseUnitsOf(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int extent =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {AverageCharWidthFromExtent(extent), metrics.height()};
}

QString captionOf(const DialogItem &item)
{
    return item.caption ? QString::fromUtf8(item.caption) : QString();
}

} // namespace

CDialog::CDialog(const DialogTemplate &dialogTemplate, QWidget *parent) : QDialog(parent), m_template(dialogTemplate)
{ }

CDialog::~CDialog() = default;

// Valid only once Create() has set m_baseUnits. Width and height are converted on their own, not
// as the difference of two converted edges.
QRect CDialog::dialogUnitsToPixels(int x, int y, int cx, int cy) const
{
    return QRect(m_baseUnits.toPixelsX(x), m_baseUnits.toPixelsY(y), m_baseUnits.toPixelsX(cx),
                 m_baseUnits.toPixelsY(cy));
}

// Builds the dialog once: a later call returns true without building or showing anything. The flag
// is set before the work starts, so a call made from within OnInitDialog() does not build a second
// set of controls.
bool CDialog::Create()
{
    if (m_created)
        return true;
    m_created = true;
    m_destroyed = false;
    setWindowTitle(QString::fromUtf8(m_template.caption));
    if (!parentWidget()) {
        // A main window of its own: its own taskbar entry, and the boxes its
        // template asks for.
        Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (m_template.windowStyle & WindowMinimizeBox)
            flags |= Qt::WindowMinimizeButtonHint;
        if (m_template.windowStyle & WindowMaximizeBox)
            flags |= Qt::WindowMaximizeButtonHint;
        setWindowFlags(flags);
    }
    // The font has to come first: the base units are measured from it, and the style sheet, the
    // window size and every control's geometry are computed from those units.
    const QFont font = dialogFont(m_template, screenDpiY(this));
    setFont(font);
    m_baseUnits = baseUnitsOf(font);
    // Classic dialogs draw a group box's caption on its top line, and keep
    // the gap between a check mark and its text small; the templates' sizes
    // assume both.
    const int halfLine = QFontMetrics(font).height() / 2;
    setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: %1px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                 " left: %2px; padding: 0 2px; }"
                                 "QRadioButton, QCheckBox { spacing: 2px; }"
                                 "QRadioButton::indicator, QCheckBox::indicator { width: 12px; height: 12px; }")
                      .arg(halfLine)
                      .arg(m_baseUnits.toPixelsX(2)));
    const QSize templateSize(m_baseUnits.toPixelsX(m_template.cx), m_baseUnits.toPixelsY(m_template.cy));
    if (m_template.windowStyle & WindowMaximizeBox) {
        // It may grow (maximised) but never below its template; the controls
        // keep their template places whatever the size, as no layout moves them.
        setMinimumSize(templateSize);
        resize(templateSize);
    } else {
        setFixedSize(templateSize);
    }
    // The order matters: grouping and tab order look the widgets up by id, and OnInitDialog() may
    // write to any of them.
    createControls();
    buildRadioGroups();
    setTabOrder();
    // The first exchange writes the members into the controls.
    const bool focusSet = !OnInitDialog();
    // OnInitDialog() returns true to leave the focus to the dialog, and false when it has placed
    // the focus itself.
    if (!focusSet)
        focusFirstTabStop();
    show();
    return true;
}

int CDialog::DoModal()
{
    // Set before Create() shows the window, because Qt applies a change of modality to a visible
    // window only after it has been hidden and shown again.
    setModal(true);
    Create();
    const int result = exec();
    DestroyWindow();
    return result;
}

// Runs the destroy callback at most once. The flag is set before the callback, so a callback that
// calls this again returns at once. The window is only hidden; its widgets stay, and their
// contents can still be read afterwards.
void CDialog::DestroyWindow()
{
    if (!m_created || m_destroyed)
        return;
    m_destroyed = true;
    if (m_destroy)
        m_destroy();
    hide();
}

// Uses done() and not accept() or reject(): those are overridden to dispatch the OK and Cancel
// commands and would lead back to here.
void CDialog::EndDialog(int result)
{
    done(result);
}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange *)
{ }

// A failed range check keeps the dialog open, with the focus on the control that needs correcting.
void CDialog::OnOK()
{
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

// Ends without an exchange, so edits not yet read by UpdateData(true) never reach the members.
void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// Replaces QDialog's closing behaviour: the dialog ends only if the OK handler, or OnOK() after
// its checks, calls EndDialog().
void CDialog::accept()
{
    dispatchClicked(IDOK);
}

void CDialog::reject()
{
    // Escape, the close box and Alt+F4 all arrive here: the Cancel command.
    dispatchClicked(IDCANCEL);
}

// A registered handler replaces the default entirely: one for IDOK has to call OnOK() or
// EndDialog() itself if the dialog is to close. Other ids without a handler are ignored.
void CDialog::dispatchClicked(int id)
{
    const auto handler = m_clicked.find(id);
    if (handler != m_clicked.end()) {
        handler->second();
        return;
    }
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

// True reads the controls into the members, false writes the members into the controls. A false
// result means a check failed; members exchanged before that check already hold their new values,
// as nothing is rolled back.
bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return !exchange.Failed();
}

// Null for an unknown id and before Create(). Items with kNoId are never entered in the map, so
// they cannot be found here either.
QWidget *CDialog::GetDlgItem(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialog::EnableItem(int id, bool enable)
{
    if (QWidget *control = GetDlgItem(id))
        control->setEnabled(enable);
}

// Collects the radio buttons from firstId up to the next item with StyleGroup; a button's position
// in the result is the index that DDX_Radio() exchanges. With radio buttons 10, 11 and 12 followed
// by a StyleGroup item, firstId 10 gives three buttons and 11 gives two. An unknown firstId gives
// an empty list.
std::vector<QAbstractButton *> CDialog::radioGroup(int firstId) const
{
    std::vector<QAbstractButton *> buttons;
    bool inGroup = false;
    for (const DialogItem &item : m_template.items) {
        if (!inGroup) {
            // The first item's own StyleGroup is not tested, or the group would end where it
            // starts.
            inGroup = item.id == firstId;
            if (!inGroup)
                continue;
        } else if (item.style & StyleGroup) {
            break;
        }
        if (item.kind == ControlKind::RadioButton)
            if (auto *button = qobject_cast<QAbstractButton *>(GetDlgItem(item.id)))
                buttons.push_back(button);
    }
    return buttons;
}

void CDialog::SetIcon(const QIcon &icon)
{
    setWindowIcon(icon);
}

// Sets the first entry only, adding it if the list is empty; entries added by AddSystemMenuItem()
// behind it stay. systemMenuItemText() reads this same entry.
void CDialog::SetSystemMenuItem(const QString &text, unsigned command)
{
    if (m_systemMenuItems.empty())
        m_systemMenuItems.emplace_back(text, command);
    else
        m_systemMenuItems.front() = {text, command};
}

void CDialog::AddSystemMenuItem(const QString &text, unsigned command)
{
    m_systemMenuItems.emplace_back(text, command);
}

QString CDialog::systemMenuItemText() const
{
    return m_systemMenuItems.empty() ? QString() : m_systemMenuItems.front().first;
}

// An installed m_sysCommand takes over every command; it has to call DefaultSysCommand() itself
// for those it does not handle.
void CDialog::ChooseSystemMenuItem(unsigned command)
{
    if (m_sysCommand)
        m_sysCommand(command, 0);
    else
        DefaultSysCommand(command, 0);
}

void CDialog::DefaultSysCommand(unsigned, qint32)
{
    // Move, size, minimise and close belong to the window manager here.
}

// Makes the widgets in template order as children of the dialog, which therefore owns them. Needs
// m_baseUnits, and must run only once, since each run would add a full second set.
void CDialog::createControls()
{
    for (const DialogItem &item : m_template.items) {
        QWidget *control = nullptr;
        const QString caption = captionOf(item);
        switch (item.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto *button = new QPushButton(caption, this);
            // With auto-default on, Enter presses the push button that has the focus, and the
            // default button only when no push button has it.
            button->setAutoDefault(true);
            button->setDefault(item.kind == ControlKind::DefPushButton);
            const int id = item.id;
            connect(button, &QPushButton::clicked, this, [this, id] { dispatchClicked(id); });
            control = button;
            break;
        }
        case ControlKind::RadioButton: {
            auto *radio = new QRadioButton(caption, this);
            const int id = item.id;
            // clicked() comes from the user and not from setChecked(), so an exchange that writes
            // the members into the controls runs no handlers.
            connect(radio, &QRadioButton::clicked, this, [this, id] { dispatchClicked(id); });
            control = radio;
            break;
        }
        case ControlKind::CheckBox: {
            auto *box = new QCheckBox(caption, this);
            const int id = item.id;
            connect(box, &QCheckBox::clicked, this, [this, id] { dispatchClicked(id); });
            control = box;
            break;
        }
        case ControlKind::GroupBox: {
            auto *box = new QGroupBox(caption, this);
            // A group box only frames; clicks go to what lies inside it.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            control = box;
            break;
        }
        case ControlKind::Edit: {
            auto *edit = new QLineEdit(this);
            edit->setReadOnly(item.style & StyleReadOnly);
            edit->setFrame(item.style & StyleBorder);
            control = edit;
            break;
        }
        case ControlKind::MultiLineEdit: {
            auto *pane = new QPlainTextEdit(this);
            pane->setReadOnly(item.style & StyleReadOnly);
            pane->setVerticalScrollBarPolicy((item.style & StyleVScroll) ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAsNeeded);
            // As a classic multi-line edit: tab stops every 32 dialog units
            // (eight average characters), words longer than a line broken.
            pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            pane->setTabStopDistance(m_baseUnits.toPixelsX(32));
            pane->setTabChangesFocus(!(item.style & StyleWantReturn));
            pane->setUndoRedoEnabled(false);
            pane->setFrameShape((item.style & StyleStaticEdge) ? QFrame::StyledPanel : QFrame::NoFrame);
            if (item.style & StyleWantReturn)
                pane->installEventFilter(this); // keeps Enter even while read-only
            control = pane;
            break;
        }
        case ControlKind::IpAddress:
            control = new IpAddressCtrl(this);
            break;
        case ControlKind::DropDownList: {
            auto *combo = new QComboBox(this);
            combo->setEditable(false);
            const int id = item.id;
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, id](int) {
                // Looked up when the user picks a row, so a handler may be registered after the
                // controls exist. activated() is not emitted when the program sets the index.
                const auto handler = m_selChange.find(id);
                if (handler != m_selChange.end())
                    handler->second();
            });
            control = combo;
            break;
        }
        case ControlKind::StaticText: {
            auto *label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setText(caption);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            control = label;
            break;
        }
        case ControlKind::StaticIcon: {
            auto *label = new QLabel(this);
            control = label;
            break;
        }
        }

        QRect geometry = dialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
        if (item.kind == ControlKind::DropDownList) {
            // The template's height is the dropped-down list; closed, the box
            // is as high as its font needs.
            const int closedHeight = qMin(geometry.height(), control->sizeHint().height());
            auto *combo = static_cast<QComboBox *>(control);
            const int rowHeight = qMax(1, QFontMetrics(font()).height() + 2);
            // The height left below the closed box is divided into rows: 120 pixels in the
            // template, 24 closed and rows of 16 give (120 - 24) / 16 = 6 visible rows. A template
            // height too small for a list still gives one row.
            combo->setMaxVisibleItems(qMax(1, (geometry.height() - closedHeight) / rowHeight));
            geometry.setHeight(closedHeight);
        }
        if (item.kind == ControlKind::StaticIcon) {
            auto *label = static_cast<QLabel *>(control);
            // The picture is taken once, here: an icon passed to SetIcon() after Create() changes
            // the window's icon but not this label.
            label->setPixmap(windowIcon().pixmap(qMin(geometry.width(), geometry.height())));
        }
        control->setGeometry(geometry);
        control->setEnabled(!(item.style & StyleDisabled));
        control->setProperty("controlId", item.id);
        // emplace() keeps the first entry, so if two items share an id, lookups find the earlier
        // one.
        if (item.id != kNoId)
            m_controls.emplace(item.id, control);
        // Moves the frame behind its siblings, so it does not paint over controls that the
        // template lists before it.
        if (item.kind == ControlKind::GroupBox)
            control->lower();
    }
}

// All radio buttons share the dialog as parent, and Qt would by default make them one exclusive
// set; explicit groups keep them apart. Any item with StyleGroup, radio button or not, ends the
// current group, and the next radio button opens a new one. Each radio button needs an id, as it
// is fetched through GetDlgItem().
void CDialog::buildRadioGroups()
{
    QButtonGroup *group = nullptr;
    for (const DialogItem &item : m_template.items) {
        if (item.style & StyleGroup)
            group = nullptr;
        if (item.kind != ControlKind::RadioButton)
            continue;
        if (!group) {
            group = new QButtonGroup(this);
            group->setExclusive(true);
            m_radioGroups.push_back(group);
        }
        group->addButton(qobject_cast<QAbstractButton *>(GetDlgItem(item.id)));
    }
}

// Links each tab stop to the one before it, so Tab follows the template's order. Other controls
// that take input can still be focused by a click, while frames, labels and icons never take the
// focus.
void CDialog::setTabOrder()
{
    QWidget *previous = nullptr;
    for (const DialogItem &item : m_template.items) {
        QWidget *control = GetDlgItem(item.id);
        if (!control)
            continue;
        if (item.kind == ControlKind::GroupBox || item.kind == ControlKind::StaticText
            || item.kind == ControlKind::StaticIcon) {
            control->setFocusPolicy(Qt::NoFocus);
            continue;
        }
        if (!(item.style & StyleTabStop)) {
            control->setFocusPolicy(Qt::ClickFocus);
            continue;
        }
        control->setFocusPolicy(Qt::StrongFocus);
        if (previous)
            QWidget::setTabOrder(previous, control);
        // Moves on for tab stops only, so the chain passes over everything skipped above.
        previous = control;
    }
}

void CDialog::focusFirstTabStop()
{
    for (const DialogItem &item : m_template.items) {
        QWidget *control = GetDlgItem(item.id);
        // isHidden() and not !isVisible(): this runs before show(), when no child is visible yet,
        // but only those hidden on purpose count as hidden.
        if (control && (item.style & StyleTabStop) && control->isEnabled() && !control->isHidden()) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool CDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A want-return pane keeps Enter for itself: read-only, it would
    // otherwise pass the key on and the default button would end the dialog.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *pane = qobject_cast<QPlainTextEdit *>(watched);
        // Returning true swallows the key. An editable pane is let through and inserts its line
        // break as usual.
        if (pane && pane->isReadOnly() && (key == Qt::Key_Return || key == Qt::Key_Enter))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Offers the system menu entries as a context menu of the dialog, the first one at the top.
// Without entries the event takes QDialog's usual course.
void CDialog::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_systemMenuItems.empty()) {
        QDialog::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    std::map<QAction *, unsigned> commands;
    for (const auto &[text, command] : m_systemMenuItems)
        commands[menu.addAction(text)] = command;
    // exec() blocks until the menu closes and returns null when it is dismissed; null is not in
    // the map, so nothing is run then.
    const auto chosen = commands.find(menu.exec(event->globalPos()));
    if (chosen != commands.end())
        ChooseSystemMenuItem(chosen->second);
}

} // namespace platform
