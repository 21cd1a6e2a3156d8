// The table of texts: every key the program looks up has an English text, format texts take
// their arguments in one pass, and a key the table lacks yields the key.

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "platform/LocalizedStrings.h"

// Checks the text table through the platform lookup calls in Qt Test's data-driven style. Each
// slot ending in _data adds named rows, and the slot of the same name runs once per row, reading
// its columns with QFETCH. The functions check, in turn, key coverage, the markers in format
// texts, the fallback for absent keys, and that substituted arguments are not rewritten. Expected
// values come from the table itself, so changing an English wording does not break these checks.
class TextsTest : public QObject {
    Q_OBJECT
private slots:
    void everyKeyHasAText_data();
    void everyKeyHasAText();
    void formatTextsHaveTheirArguments_data();
    void formatTextsHaveTheirArguments();
    void missingKeyYieldsTheKey();
    void argumentsStayIntact_data();
    void argumentsStayIntact();
};

// Each key becomes its own row, named by the key, so a failure report names the key that failed.
void TextsTest::everyKeyHasAText_data() {
    QTest::addColumn<QString>("key");
    const char* const keys[] = {
        // Start-up, main window and quitting
        "ProAppTitle", "ProAboutMenuTitle", "ProHideMenuTitle", "ProQuitMenuTitle", "ProHelpMenuTitle",
        "QuitOnCloseTitle", "QuitOnCloseMessage", "QuitButtonString", "NoButtonTitle",
        // Conversion run
        "Conversion Completed", "SuccessfullConvertMsg", "SuccessfullFailureConvertMsgForImage",
        "FailureConvertMsgTitleForImage", "FailureConvertMsgForImage", "OkButtonString", "OpenDestinationTitle",
        "QuitDuringConversionTitle", "QuitDuringConversionMessage",
        // Progress sheet
        "Exporting", "ProcessingPage",
        // Adding files, passwords
        "OpenDialogTitle", "OpenDialogButton", "PasswordAlertMsg", "PasswordDialogTitle", "PasswordApplyToAllTitle",
        "PasswordSkipButtonTitle", "AddRecursiveCheckBoxTitle", "MaintainDirTreeTitle",
        // Settings controls
        "WrongPageRangeWarningTitle", "WrongPageRangeWarningMsg", "InvalidValueTitle", "InvalidValueMsg",
        "HighValueTitle", "HighValueMsg", "YesButtonTitle", "CancelTitle", "ConvertTitle", "ConvertAllTitle",
        "ExtractTitle", "ExtractAllTitle",
        // Preferences, watch folder
        "ConversionEffectOnWatchMsg", "DiscardButtonTitle", "OpenDestinationDialogTitle", "OpenFileDialogButton",
        "SourceWatchAndDestSameMsg", "SourceWatchAndMoveSameMsg", "MoveFoderNotSelectedMsg",
        "StartWatchingButtonTitle", "StopWatchingButtonTitle", "PreferencesWindowTitle", "GeneralOptionsToolbarLabel",
        "WatchFolderOptionsToolbarLabel", "PasswordLabel", "OverwriteCheckbox", "ApplyButtonTitle", "ResetButtonTitle",
        "DoneButtonTitle", "WatchSourceFolderLabel", "WatchDestinationFolderLabel", "WatchMoveFolderLabel",
        "SelectFolderButtonTitle", "OpenFolderButtonTitle", "DeleteSourcesOption", "MoveToDestinationOption",
        "MoveToFolderOption",
        // Extracted images
        "Page",
    };
    for (const char* key : keys) QTest::newRow(key) << QString::fromLatin1(key);
}

void TextsTest::everyKeyHasAText() {
    QFETCH(QString, key);
    const std::string k = key.toStdString();
    // This runs before the text checks because an absent key still returns the key itself. For the
    // two keys exempt below, this is the only guard against a missing entry.
    QVERIFY2(platform::HasLocalizedString(k), qPrintable(key));
    const QString text = platform::LocalizedString(k);
    // Trimming first makes a text of only spaces fail as well as an empty one.
    QVERIFY(!text.trimmed().isEmpty());
    // One space between words: a format's arguments land between single spaces too.
    QVERIFY2(!text.contains(QLatin1String("  ")), qPrintable(text));
    // A text is not left as its key (apart from the two keys that read well as they are).
    if (key != QLatin1String("Conversion Completed") && key != QLatin1String("Page")) QVERIFY(text != key);
}

// The arguments column gives the highest marker. The check wants exactly %1 through %n, with no
// gaps and no extras, so the plain-text row with 0 fails on any marker at all.
void TextsTest::formatTextsHaveTheirArguments_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("arguments");
    QTest::newRow("Exporting") << "Exporting" << 3;
    QTest::newRow("ProcessingPage") << "ProcessingPage" << 1;
    QTest::newRow("PasswordAlertMsg") << "PasswordAlertMsg" << 1;
    QTest::newRow("HighValueTitle") << "HighValueTitle" << 1;
    QTest::newRow("InvalidValueTitle") << "InvalidValueTitle" << 1;
    QTest::newRow("AboutText") << "AboutText" << 1;
    QTest::newRow("plain text") << "QuitOnCloseTitle" << 0;
}

void TextsTest::formatTextsHaveTheirArguments() {
    QFETCH(QString, key);
    QFETCH(int, arguments);
    const QString text = platform::LocalizedString(key.toStdString());
    QSet<int> found;
    const QRegularExpression marker(QStringLiteral("%(\\d+)"));
    // Each match adds its digits as a number to a set, so a repeated marker counts once. For
    // example, "%1 of %2 in %3" gives {1, 2, 3}.
    for (auto it = marker.globalMatch(text); it.hasNext();) found.insert(it.next().captured(1).toInt());
    QSet<int> expected;
    for (int i = 1; i <= arguments; ++i) expected.insert(i);
    QCOMPARE(found, expected);
    // A C-style marker would be shown as it is.
    QVERIFY(!text.contains(QLatin1String("%@")) && !text.contains(QLatin1String("%ld")) && !text.contains(QLatin1String("%d")));
}

void TextsTest::missingKeyYieldsTheKey() {
    QVERIFY(!platform::HasLocalizedString("NoSuchKeyAnywhere"));
    QCOMPARE(platform::LocalizedString("NoSuchKeyAnywhere"), QStringLiteral("NoSuchKeyAnywhere"));
    // An empty key gives an empty text, not a lookup failure.
    QCOMPARE(platform::LocalizedString(""), QString());
    // With arguments too: the key, untouched.
    QCOMPARE(platform::LocalizedFormat("Missing %1 key", 7, QStringLiteral("x")), QStringLiteral("Missing %1 key"));
}

// Each name holds something a careless substitution could change: a later or earlier marker,
// C-style markers, or markup.
void TextsTest::argumentsStayIntact_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("later marker") << "report%2.pdf";
    QTest::newRow("earlier marker") << "%1 copy.pdf";
    QTest::newRow("C formats") << "100%d %@ %ld.pdf";
    QTest::newRow("markup") << "<b>bold</b>.pdf";
}

void TextsTest::argumentsStayIntact() {
    QFETCH(QString, name);
    // The page numbers are passed as qint64, and the name goes in third to fill %3.
    const QString progress = platform::LocalizedFormat("Exporting", qint64(2), qint64(5), name);
    QVERIFY2(progress.contains(name), qPrintable(progress));
    // This only shows that both numbers appear somewhere. The exact comparison that follows pins
    // down where they appear.
    QVERIFY(progress.contains(QLatin1String("2")) && progress.contains(QLatin1String("5")));
    // The numbers land where their markers were, not inside the name.
    QCOMPARE(progress, platform::LocalizedString("Exporting")
                           .replace(QLatin1String("%1"), QLatin1String("2"))
                           .replace(QLatin1String("%2"), QLatin1String("5"))
                           .replace(QLatin1String("%3"), name));

    // A name that holds markers must survive as the only argument too.
    const QString password = platform::LocalizedFormat("PasswordAlertMsg", name);
    QVERIFY(password.contains(name));
    // A plain int argument is substituted like the qint64 ones above. Here 12 replaces %1 and
    // nothing else changes.
    QCOMPARE(platform::LocalizedFormat("ProcessingPage", 12), platform::LocalizedString("ProcessingPage").replace(QLatin1String("%1"), QLatin1String("12")));
}

// This supplies main() with a non-GUI application object, so the test runs without a display.
QTEST_GUILESS_MAIN(TextsTest)
#include "TextsTest.moc"
