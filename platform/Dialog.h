#pragma once

// A dialog built from a template: controls are created at their template
// positions (dialog units turned into pixels with the dialog font's base
// units), reached by number, wired to handlers through a message map, and
// exchange their values with the dialog's members through DoDataExchange.

#include "platform/DataExchange.h"
#include "platform/DialogTemplate.h"

#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

class QAbstractButton;
class QButtonGroup;

namespace platform {

enum DialogResult { IDOK = 1, IDCANCEL = 2 };

// The system command that opens a dialog's About box.
inline constexpr unsigned kIdmAboutBox = 0x0010;

// One entry of a dialog's message map.
template <class Dlg> struct MessageMapEntry
{
    enum class Kind { Clicked, SelChange, Destroy, SysCommand };
    Kind kind;
    int id; // control number
    void (Dlg::*handler)() = nullptr;
    void (Dlg::*sysCommandHandler)(unsigned, qint32) = nullptr;
};

template <class Dlg> using MessageMap = std::vector<MessageMapEntry<Dlg>>;

template <class Dlg> MessageMapEntry<Dlg> OnClicked(int id, void (Dlg::*handler)())
{
    return {MessageMapEntry<Dlg>::Kind::Clicked, id, handler};
}

template <class Dlg> MessageMapEntry<Dlg> OnSelChange(int id, void (Dlg::*handler)())
{
    return {MessageMapEntry<Dlg>::Kind::SelChange, id, handler};
}

template <class Dlg> MessageMapEntry<Dlg> OnDestroyMessage(void (Dlg::*handler)())
{
    return {MessageMapEntry<Dlg>::Kind::Destroy, kNoId, handler};
}

template <class Dlg> MessageMapEntry<Dlg> OnSysCommandMessage(void (Dlg::*handler)(unsigned, qint32))
{
    return {MessageMapEntry<Dlg>::Kind::SysCommand, kNoId, nullptr, handler};
}

class CDialog : public QDialog, public DataExchangeHost
{
    Q_OBJECT

public:
    explicit CDialog(const DialogTemplate &dialogTemplate, QWidget *parent = nullptr);
    ~CDialog() override;

    // Creates the window and runs it modally; returns IDOK or IDCANCEL (or
    // the code given to EndDialog). The destroy handler runs before it returns.
    int DoModal();
    // Creates the window and shows it without a modal loop (tests, tools).
    bool Create();
    // Runs the destroy handler and hides the window; DoModal does this itself.
    void DestroyWindow();
    void EndDialog(int result);

    QWidget *GetDlgItem(int id) const override;
    template <class W> W *item(int id) const { return qobject_cast<W *>(GetDlgItem(id)); }
    void EnableItem(int id, bool enable);
    const DialogTemplate &dialogTemplate() const { return m_template; }
    const DialogBaseUnits &baseUnits() const { return m_baseUnits; }
    QRect dialogUnitsToPixels(int x, int y, int cx, int cy) const;

    // Reads the controls into the members (true) or writes the members to
    // the controls (false). Returns false when a range check failed.
    bool UpdateData(bool saveAndValidate = true);

    // The radio buttons of the group that starts at firstId, in template order.
    std::vector<QAbstractButton *> radioGroup(int firstId) const override;
    QWidget *exchangeWindow() override { return this; }

    void SetIcon(const QIcon &icon);
    // Items of the window's context menu, the stand-in for the system menu:
    // choosing one runs the system command handler with its command.
    void SetSystemMenuItem(const QString &text, unsigned command); // the first item
    void AddSystemMenuItem(const QString &text, unsigned command);
    QString systemMenuItemText() const;
    // Runs an item's command as choosing it from the menu does.
    void ChooseSystemMenuItem(unsigned command);

    bool isCreated() const { return m_created; }

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange *pDX);
    virtual void OnOK();
    virtual void OnCancel();

    template <class Dlg> void InstallMessageMap(Dlg *self, const MessageMap<Dlg> &map)
    {
        for (const MessageMapEntry<Dlg> &entry : map) {
            using Kind = typename MessageMapEntry<Dlg>::Kind;
            switch (entry.kind) {
            case Kind::Clicked:
                m_clicked[entry.id] = [self, h = entry.handler] { (self->*h)(); };
                break;
            case Kind::SelChange:
                m_selChange[entry.id] = [self, h = entry.handler] { (self->*h)(); };
                break;
            case Kind::Destroy:
                m_destroy = [self, h = entry.handler] { (self->*h)(); };
                break;
            case Kind::SysCommand:
                m_sysCommand = [self, h = entry.sysCommandHandler](unsigned c, qint32 p) { (self->*h)(c, p); };
                break;
            }
        }
    }

    // Default handling of a system command: nothing but the About item exists.
    void DefaultSysCommand(unsigned command, qint32 param);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void accept() override;
    void reject() override;

private:
    void createControls();
    void buildRadioGroups();
    void setTabOrder();
    void focusFirstTabStop();
    void dispatchClicked(int id);

    const DialogTemplate &m_template;
    DialogBaseUnits m_baseUnits;
    std::map<int, QWidget *> m_controls;
    std::vector<QButtonGroup *> m_radioGroups;
    std::map<int, std::function<void()>> m_clicked;
    std::map<int, std::function<void()>> m_selChange;
    std::function<void()> m_destroy;
    std::function<void(unsigned, qint32)> m_sysCommand;
    std::vector<std::pair<QString, unsigned>> m_systemMenuItems;
    bool m_created = false;
    bool m_destroyed = false;
};

} // namespace platform
