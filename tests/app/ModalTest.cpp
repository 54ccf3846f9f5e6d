// The ways out of the modal main dialog, and what each saves.

#include "DialogFixture.h"

#include "app/AboutDlg.h"

#include "resources/Resource.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

class ModalTest : public DialogFixture
{
protected:
    // Runs the dialog modally; `act` runs once its loop is up.
    int runModal(const std::function<void(CVelmoraDlg &)> &act)
    {
        writeIni("[Ports]\r\nCOM1=" + m_workDir.path().toUtf8() + "/none\r\n[TFTP]\r\nEnabled=0\r\n");
        m_dialog = std::make_unique<CVelmoraDlg>();
        CVelmoraDlg *dialog = m_dialog.get();
        // Queued before exec() but delivered only by its event loop, so `act` finds the dialog
        // already running modally. createDialog() isn't used because it may show the window
        // beforehand.
        QTimer::singleShot(0, dialog, [dialog, act] { act(*dialog); });
        // A dialog that stays open would hang the test: close it later.
        QTimer::singleShot(5000, dialog, [dialog] { dialog->done(99); });
        // The guard's 99 is neither Accepted, Rejected nor a result the tests pass to done(), so a
        // dialog that failed to close shows up as a wrong result.
        return dialog->exec();
    }

    static void press(QWidget *target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    // Where UBL= stands in the saved file tells the ways out apart: on the last line after Exit or
    // Enter, between Flow Control and U-Boot after Escape or the close box. The file runModal()
    // writes has no such key.
    bool ublIsLast() const { return readIni().endsWith("\r\nMAC=00:00:00:00:00:00\r\nUBL=\r\n"); }
    bool ublFollowsFlowControl() const { return readIni().contains("\r\nFlow Control=0\r\nUBL=\r\nU-Boot="); }
};

TEST_F(ModalTest, ExitEndsWithOkAndSavesTwice)
{
    EXPECT_EQ(runModal([](CVelmoraDlg &d) { d.control<QAbstractButton>(IDC_EXIT)->click(); }), QDialog::Accepted);
    EXPECT_TRUE(ublIsLast());
}

TEST_F(ModalTest, FocusStartsOnExit)
{
    QWidget *focused = nullptr;
    runModal([&focused](CVelmoraDlg &d) {
        // Asks the dialog, not the application, so the answer doesn't depend on the window being
        // active.
        focused = d.focusWidget();
        d.done(QDialog::Rejected);
    });
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->property("controlId").toInt(), IDC_EXIT);
}

TEST_F(ModalTest, EnterInAnEditSavesAndClosesLikeExit)
{
    for (const int edit : {IDC_EDIT_MAC, IDC_EDIT_KERNEL}) {
        EXPECT_EQ(runModal([edit](CVelmoraDlg &d) { press(d.control(edit), Qt::Key_Return); }), QDialog::Accepted);
        EXPECT_TRUE(ublIsLast());
        // Destroying a dialog saves its settings. Left to the next runModal(), that save would
        // come after the fresh settings file was written and overwrite it.
        m_dialog.reset();
    }
}

TEST_F(ModalTest, EnterInTheConsolePaneStaysInThePane)
{
    // Editable before the board's first output, read-only after it.
    for (const bool readOnly : {false, true}) {
        const int result = runModal([readOnly](CVelmoraDlg &d) {
            d.control<QPlainTextEdit>(IDC_CONSOLE)->setReadOnly(readOnly);
            press(d.control(IDC_CONSOLE), Qt::Key_Return);
            // Had Return closed the dialog, exec() would already have its result and this later 42
            // would change nothing.
            QTimer::singleShot(100, &d, [&d] { d.done(42); });
        });
        EXPECT_EQ(result, 42) << "read-only: " << readOnly;
        m_dialog.reset();
    }
}

TEST_F(ModalTest, EscapeAndTheCloseBoxAreCancelAndSaveOnce)
{
    EXPECT_EQ(runModal([](CVelmoraDlg &d) { press(&d, Qt::Key_Escape); }), QDialog::Rejected);
    EXPECT_TRUE(ublFollowsFlowControl());
    m_dialog.reset();
    EXPECT_EQ(runModal([](CVelmoraDlg &d) { d.close(); }), QDialog::Rejected);
    EXPECT_TRUE(ublFollowsFlowControl());
}

TEST_F(ModalTest, TheAboutItemOpensTheAboutBoxAndReturnsUnchanged)
{
    QString menuText, aboutTitle, aboutText;
    const int result = runModal([&](CVelmoraDlg &d) {
        menuText = d.menuAction(CVelmoraDlg::MenuItem::About)->text();
        // Queued first because OnSysCommand() blocks in the About box's own event loop, which is
        // where this runs. If another widget is modal, the texts stay empty and the comparisons
        // fail.
        QTimer::singleShot(0, &d, [&] {
            auto *about = qobject_cast<CAboutDlg *>(QApplication::activeModalWidget());
            if (!about)
                return;
            aboutTitle = about->windowTitle();
            for (QLabel *label : about->findChildren<QLabel *>())
                aboutText += label->text();
            qobject_cast<QAbstractButton *>(about->control(1))->click(); // "확인"
        });
        d.OnSysCommand(CVelmoraDlg::MenuItem::About);
        // Reached only once the About box has closed; getting 7 back shows that the main dialog
        // was still running.
        d.done(7);
    });
    EXPECT_EQ(menuText, QString::fromUtf8("Velmora 정보(&A)..."));
    EXPECT_EQ(aboutTitle, QString::fromUtf8("Velmora 정보"));
    EXPECT_EQ(aboutText, QString::fromUtf8("Velmora 버전 1.2.1"));
    EXPECT_EQ(result, 7);
}
