// The ways out of the modal main dialog, and what each saves.

#include "DialogFixture.h"

#include "resources/Resource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

// Tests here go through DoModal(), which blocks until the dialog ends, so what a test does to the
// dialog has to be queued before the call. The result code tells which way out was taken, and the
// settings file tells how often it was saved.
class ModalTest : public DialogFixture
{
protected:
    // Runs the dialog modally; `act` runs once its loop is up.
    int runModal(const std::function<void(CVelmoraDlg &)> &act)
    {
        writeIni("[Ports]\r\nCOM1=" + m_workDir.path().toUtf8() + "/none\r\n[TFTP]\r\nEnabled=0\r\n");
        m_dialog = std::make_unique<CVelmoraDlg>();
        CVelmoraDlg *dialog = m_dialog.get();
        // A timer of zero fires once the modal loop handles events. Both timers have the dialog as
        // their context, so destroying it cancels whichever is still waiting.
        QTimer::singleShot(0, dialog, [dialog, act] { act(*dialog); });
        // A dialog that stays open would hang the test: close it later.
        QTimer::singleShot(5000, dialog, [dialog] { dialog->EndDialog(99); });
        return dialog->DoModal();
    }

    static void press(QWidget *target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent() delivers at once, so the press may already have ended the dialog when the
        // release is sent; the target still exists because m_dialog keeps the object.
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    // The place of the UBL key shows the number of saves. Two saves leave it at the very end,
    // after MAC; a single save leaves it between Flow Control and U-Boot, which the next check
    // looks for.
    bool ublIsLast() const { return readIni().endsWith("\r\nMAC=00:00:00:00:00:00\r\nUBL=\r\n"); }
    bool ublFollowsFlowControl() const { return readIni().contains("\r\nFlow Control=0\r\nUBL=\r\nU-Boot="); }
};

TEST_F(ModalTest, ExitEndsWithOkAndSavesTwice)
{
    EXPECT_EQ(runModal([](CVelmoraDlg &d) { d.item<QAbstractButton>(IDC_EXIT)->click(); }), platform::IDOK);
    EXPECT_TRUE(ublIsLast());
}

TEST_F(ModalTest, FocusStartsOnExit)
{
    QWidget *focused = nullptr;
    runModal([&focused](CVelmoraDlg &d) {
        focused = d.focusWidget();
        d.EndDialog(platform::IDCANCEL);
    });
    // The widget can still be used after the loop has ended because m_dialog is not reset until
    // later.
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->property("controlId").toInt(), IDC_EXIT);
}

TEST_F(ModalTest, EnterInAnEditSavesAndClosesLikeExit)
{
    for (const int edit : {IDC_EDIT_MAC, IDC_EDIT_KERNEL}) {
        EXPECT_EQ(runModal([edit](CVelmoraDlg &d) { press(d.GetDlgItem(edit), Qt::Key_Return); }), platform::IDOK);
        EXPECT_TRUE(ublIsLast());
        // Without this, runModal() would build the next dialog while the old one still exists. The
        // settings file is written afresh on each run, so the saves of one pass don't count in the
        // next.
        m_dialog.reset();
    }
}

TEST_F(ModalTest, EnterInTheConsolePaneStaysInThePane)
{
    // Editable before the board's first output, read-only after it.
    for (const bool readOnly : {false, true}) {
        const int result = runModal([readOnly](CVelmoraDlg &d) {
            d.item<QPlainTextEdit>(IDC_CONSOLE)->setReadOnly(readOnly);
            press(d.GetDlgItem(IDC_CONSOLE), Qt::Key_Return);
            // The dialog gets 100 ms to react to Enter. Had the key closed it, the result would be
            // the one for Exit and not 42.
            QTimer::singleShot(100, &d, [&d] { d.EndDialog(42); });
        });
        EXPECT_EQ(result, 42) << "read-only: " << readOnly;
        m_dialog.reset();
    }
}

TEST_F(ModalTest, EscapeAndTheCloseBoxAreCancelAndSaveOnce)
{
    EXPECT_EQ(runModal([](CVelmoraDlg &d) { press(&d, Qt::Key_Escape); }), platform::IDCANCEL);
    EXPECT_TRUE(ublFollowsFlowControl());
    m_dialog.reset();
    EXPECT_EQ(runModal([](CVelmoraDlg &d) { d.close(); }), platform::IDCANCEL);
    EXPECT_TRUE(ublFollowsFlowControl());
}

TEST_F(ModalTest, TheAboutItemOpensTheAboutBoxAndReturnsUnchanged)
{
    QString menuText, aboutTitle, aboutText;
    const int result = runModal([&](CVelmoraDlg &d) {
        menuText = d.systemMenuItemText();
        // Queued before the command, because OnSysCommand() does not return while the box is open;
        // the timer fires inside the box's own loop and closes it.
        QTimer::singleShot(0, &d, [&] {
            auto *about = qobject_cast<platform::CDialog *>(QApplication::activeModalWidget());
            // If no box came up, the texts stay empty and the comparisons at the end fail.
            if (!about)
                return;
            aboutTitle = about->windowTitle();
            for (QLabel *label : about->findChildren<QLabel *>())
                aboutText += label->text();
            about->item<QAbstractButton>(platform::IDOK)->click(); // "확인"
        });
        d.OnSysCommand(platform::kIdmAboutBox, 0);
        // Reached only after the box has closed. A result of 7 shows that the OK in the box did
        // not end the main dialog as well.
        d.EndDialog(7);
    });
    EXPECT_EQ(menuText, QString::fromUtf8("Velmora 정보(&A)..."));
    EXPECT_EQ(aboutTitle, QString::fromUtf8("Velmora 정보"));
    EXPECT_EQ(aboutText, QString::fromUtf8("Velmora 버전 1.2.1"));
    EXPECT_EQ(result, 7);
}
