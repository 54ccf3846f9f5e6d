// The main window's frame and the file pickers it opens.

#include "DialogFixture.h"

#include "resources/Resource.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>

// Checks the window frame through a dialog the fixture creates, and the file picker setup through
// a bare QFileDialog that needs no fixture. The window test records the size and control positions
// first, then maximises, restores and shrinks, comparing with that record each time. The picker
// test calls configureFileDialog on its own dialog and reads the options back.
class WindowTest : public DialogFixture
{ };

TEST_F(WindowTest, MaximisingKeepsEveryControlWhereTheTemplatePutsIt)
{
    CVelmoraDlg &dialog = createDialog();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Velmora V 3.0.6.0"));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);

    const QSize templateSize = dialog.size();
    std::vector<std::pair<QWidget *, QRect>> places;
    for (QWidget *control : dialog.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        places.emplace_back(control, control->geometry());
    // With no controls recorded, the comparison loop below would pass without checking anything.
    ASSERT_FALSE(places.empty());

    dialog.showMaximized();
    // The window system may apply the new size later than the call, so the test polls for up to
    // five seconds before it measures.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dialog.size() != templateSize; }, 5000))
        << "the window could not be maximised";
    EXPECT_GE(dialog.width(), templateSize.width());
    EXPECT_GE(dialog.height(), templateSize.height());
    for (const auto &[control, place] : places)
        EXPECT_EQ(control->geometry(), place) << control->metaObject()->className();

    // It never shrinks below its template.
    dialog.showNormal();
    dialog.resize(templateSize / 2);
    EXPECT_EQ(dialog.size(), templateSize);
}

TEST(FileDialogSetup, HidingTheReadOnlyBoxLeavesTheDialogFreeToRenameAndMakeFolders)
{
    prompts::FileRequest request;
    request.existingFileOnly = true;
    request.nameFilters = QStringList{QStringLiteral("All Files (*)")};
    request.initialFileName = QStringLiteral("uImage");

    QFileDialog dialog;
    dialog.setOption(QFileDialog::ReadOnly, true); // whatever it was before
    prompts::configureFileDialog(dialog, request);
    EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("All Files (*)")});
}
