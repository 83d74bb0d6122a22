/*
 * Covers the DAC report's header, the file name proposed for it, and the writing of the file, both
 * when it succeeds and when it fails.
 */
#include "tray_app/report_file.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tray_app {
namespace {

TEST(ReportFile, TheHeaderNamesTheAppsVersionAndTheSystem) {
    const QString debian = "Debian GNU/Linux 12 (bookworm)";
    EXPECT_EQ(reportHeader("0.1.0", debian), "Tessaline 0.1.0\n" + debian);
    // An empty version shows as a question mark, so the header keeps its shape.
    EXPECT_EQ(reportHeader("", debian), "Tessaline ?\n" + debian);
    EXPECT_FALSE(systemName().isEmpty());
}

TEST(ReportFile, TheProposedNameHoldsNoFolderSeparatorColonOrControlCharacter) {
    // Slashes and colons become hyphens, so "2/3:" turns into "2-3-", while control characters are
    // dropped. Of an escape sequence only the escape character goes and "[31m" stays. Letters
    // outside ASCII are kept.
    const std::pair<QString, QString> cases[] = {
        {"ACME 2/3: X", "Tessaline report ACME 2-3- X.txt"},
        {"ACME\nDAC\t\x1b[31m", "Tessaline report ACMEDAC[31m.txt"},
        {QString::fromUtf8("Bärenklang \u00b5DAC"), QString::fromUtf8("Tessaline report Bärenklang \u00b5DAC.txt")},
        {"../..", "Tessaline report ..-...txt"},
        {"", "Tessaline report .txt"},
    };
    for (const auto& [dac, name] : cases) EXPECT_EQ(reportFileName(dac), name) << dac.toStdString();
    // Characters 0x7f and 0x9b lie above the usual control range below 0x20 and are dropped as
    // well.
    EXPECT_EQ(reportFileName(QString(QChar(0)) + "A" + QChar(0x7f) + QChar(0x9b)), "Tessaline report A.txt");
}

TEST(ReportFile, TheReportIsWrittenWholeInUtf8InPlaceOfTheFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("report.txt");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the new report, so writing over it without cutting it off would leave its tail
    // behind.
    old.write("an older and much longer report than the new one");
    old.close();
    const QString text = QString::fromUtf8("Tessaline 0.1.0\nDAC: Bärenklang\n");
    ASSERT_TRUE(writeReport(path, text));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), text.toUtf8());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"report.txt"}) << "no partial file stays";
}

TEST(ReportFile, AFailedWriteSaysWhyAndLeavesNoFile) {
    QTemporaryDir folder;
    // The folder `missing` is never made, so the file can't be created.
    const QString path = folder.filePath("missing/report.txt");
    const auto written = writeReport(path, "text");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace tray_app
