// The watch folder through the routes a user takes: folders dropped on the pane's boxes or
// chosen in the panel, the option's radio buttons, the watch button; real inotify on temporary
// folders, the real engine, PDFs arriving the way copies and downloads make them.

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../../../tools/RawPdf.h"
#include "../AlertDriver.h"
#include "Common UI Code/OVXUtil.h"
#include "RunTestSupport.h"
#include "platform/LocalizedStrings.h"
#include "platform/Resources.h"
#include "platform/SystemVersion.h"
#include "settings/PlistPreferenceStore.h"
#include "support/ImageReader.h"
#include "settings/PreferenceSheet.h"
#include "watch/SourceFiles.h"
#include "watch/WatchFolder.h"
#include "watch/WatchSession.h"
#include "watch/WatchSettings.h"

using namespace runtest;
using settings::PreferenceDictionary;

namespace {

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, and the tests
// compare these strings byte for byte.
std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A PDF that arrives whole: written beside the folder, then moved in (as a finished download).
fs::path Arrive(const fs::path& folder, const std::string& name, int pages = 1, double width = 144) {
    // The staging file sits in the watched folder's parent, outside the watch, e.g.
    // ".../staging-a.pdf" for ".../in/a.pdf". A rename within one file system is atomic, so the
    // watch only ever sees the finished file.
    const fs::path staging = folder.parent_path() / ("staging-" + name);
    WritePdf(staging, pages, width);
    // fs::rename replaces an existing target, so the same name can arrive again after the earlier
    // file has gone.
    fs::rename(staging, folder / name);
    return folder / name;
}

// Sends a whole drag (enter, move, drop) to a widget; answers whether the drop was taken.
bool DragAndDrop(QWidget* target, const QList<QUrl>& urls) {
    // The mime data lives on the stack for the whole drag, and all three events point at it.
    QMimeData data;
    data.setUrls(urls);
    // Every event lands on the widget's centre.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    // A move that is not accepted means the widget would refuse the drop, so no drop event is sent
    // and the answer is false.
    if (!move.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // The drop's own accepted flag tells whether the widget took it.
    return drop.isAccepted();
}

QUrl Url(const fs::path& path) { return QUrl::fromLocalFile(Q(path)); }

// Reads the watch preference file from whatever folder XDG_CONFIG_HOME names at the time of the
// call.
std::optional<PreferenceDictionary> ReadWatchFile() {
    return settings::PlistPreferenceStore().Read(settings::kWatchFolderPreferenceFile);
}

// The engine, counted: how many conversions, how many at once at most, and a gate that can hold
// a conversion at its start.
struct CountingEngine {
    // calls counts each conversion that entered the engine, running counts those inside it now,
    // and mostAtOnce records the highest value running has reached.
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::mutex mutex;
    std::condition_variable changed;
    // hold and held are guarded by mutex. held counts the conversions that reached the gate,
    // including those let straight through.
    bool hold = false;
    int held = 0;

    PdfConverter converter() {
        // The returned function captures this, so the engine must outlive every conversion it
        // serves.
        return [this](const ImageConversion* record) {
            const int now = ++running;
            // Raises mostAtOnce to now only when now is higher. If another thread changed it
            // meanwhile, compare_exchange_weak loads the new value into most and the loop tries
            // again. For example, with most 1 and now 2, the loop stores 2 unless another thread
            // has already stored 2 or more.
            for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
            }
            // Counted before the gate, so a held conversion is already among the calls.
            ++calls;
            {
                std::unique_lock lock(mutex);
                // A conversion that arrives while hold is false passes straight through, but it
                // still counts in held, which heldCount() reports.
                ++held;
                changed.notify_all();
                // The notification wakes a test waiting on heldCount(). The wait then blocks this
                // conversion until Release() clears hold.
                changed.wait(lock, [this] { return !hold; });
            }
            // The real engine does the conversion once the gate opens.
            const std::uint8_t result = ConvertPDFToImages(record);
            --running;
            return result;
        };
    }
    // Only conversions that reach the gate after this call are held.
    void Hold() {
        std::lock_guard lock(mutex);
        hold = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        // Notified after the lock is released, so the woken conversions can take the mutex at
        // once.
        changed.notify_all();
    }
    int heldCount() {
        std::lock_guard lock(mutex);
        return held;
    }
};

// The real application with its preference files in a folder of its own, the watch pane open
// and three folders made for the watch.
class WatchApp {
public:
    // The pane is opened through its menu action, so its widgets and the watch are set up as they
    // are for a user.
    explicit WatchApp(const QString& configHome = {}) : app(configHome) {
        app.Action("watchFolderOptionMenuItemOutlet")->trigger();
        // Files arrive whole here (renamed in): a short quiet time keeps the tests quick. The
        // tests of saving in two goes use the real one.
        watch()->setSettlingTime(std::chrono::milliseconds(300));
    }

    watch::WatchFolder* watch() const { return app.delegate->watchFolder(); }
    const settings::WatchFolderPaneWidgets& pane() const { return app.delegate->preferenceSheet()->watchFolder(); }
    // Role 0 is the source box and role 1 the destination box; any other value gives the move
    // folder's box. field() maps roles the same way.
    QGroupBox* box(int role) const {
        return role == 0 ? pane().watchFolderSourcePathViewCntr
               : role == 1 ? pane().watchFolderDestinationPathViewCntr
                           : pane().watchFolderMoveFilesPathViewCntr;
    }
    QLineEdit* field(int role) const {
        return role == 0 ? pane().watchFolderSourcePathTextField
               : role == 1 ? pane().watchFolderDestinationPathTextField
                           : pane().watchFolderMoveFilesPathTextField;
    }
    bool Drop(int role, const fs::path& folder) { return DragAndDrop(box(role), {Url(folder)}); }
    // The option is the button's id in the group: 1 deletes, 2 moves to the destination and 3
    // moves to the move folder, as the tests' rows name them.
    void ChooseOption(int option) { pane().sourceFileDeletOrMoveMatrixGroup->button(option)->click(); }
    void ClickWatch() { pane().watchButtonOutlet->click(); }

    // Drops the folders on their boxes, picks the option and starts watching.
    bool Watch(const fs::path& source, const fs::path& destination, int option = 2,
               const std::optional<fs::path>& moveFolder = std::nullopt) {
        // Stops at the first refused drop and reports false. The move folder is dropped only when
        // one is given.
        if (!Drop(0, source) || !Drop(1, destination)) return false;
        if (moveFolder && !Drop(2, *moveFolder)) return false;
        ChooseOption(option);
        ClickWatch();
        // The click can be refused with an alert, so the answer is read back from the watch.
        return watch()->isWatching();
    }

    App app;
};

// Members initialise in declaration order, so dir exists before the three paths are built from it.
// The paths are "in", "out" and "done" under it.
struct Folders {
    testpdf::TempDir dir;
    fs::path source = dir / "in";
    fs::path destination = dir / "out";
    fs::path moved = dir / "done";
    Folders() {
        for (const fs::path& f : {source, destination, moved}) fs::create_directories(f);
    }
};

// By default it waits up to a minute, long enough for a conversion to end and its source to be
// deleted or moved.
bool WaitGone(const fs::path& file, int ms = 60000) {
    return QTest::qWaitFor([&] { return !fs::exists(file); }, ms);
}

// Waits until no scan has ended for `quiet` milliseconds.
void WaitQuiet(watch::WatchFolder* watch, int quiet = 800) {
    QSignalSpy scans(watch, &watch::WatchFolder::scanFinished);
    // seen starts at -1, so there is always at least one wait, and the loop ends after a full wait
    // with no new scan. For example: 0 scans, wait, 2 scans, wait, still 2, done after 1600 ms.
    for (int seen = -1; seen != scans.count();) {
        seen = static_cast<int>(scans.count());
        QTest::qWait(quiet);
    }
}

void WriteGeneralPreferences(const QString& configHome, const PreferenceDictionary& preferences) {
    // Setting XDG_CONFIG_HOME for the whole process makes later reads and writes, and any App
    // created afterwards, use that folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    // A QVERIFY inside a helper returns only from the helper; the calling test goes on.
    QVERIFY(settings::PlistPreferenceStore().Write(preferences, settings::kGeneralPreferenceFile));
}

}  // namespace

class WatchFolderTest : public QObject {
    Q_OBJECT
private slots:
    // A system version set in one test would otherwise carry over into the next, so the version is
    // reset around every test.
    void init() { platform::ResetSystemVersion(); }
    void cleanup() { platform::ResetSystemVersion(); }

    // Set-up.
    void dropBoxesTakeOneExistingFolder();
    void refusedDrops_data();
    void refusedDrops();
    void folderPanelOnTheSheet();
    void eachFolderPanelOpensAtItsOwnFolder();
    void optionLeadsTheMoveFolderAndTheWatchButton();
    void foldersStoredFromTheVersionOn_data();
    void foldersStoredFromTheVersionOn();

    // Watching.
    void convertedAndHandledByOption_data();
    void convertedAndHandledByOption();
    void numberedCandidates_data();
    void numberedCandidates();
    void movedSourceNeverReplacesAFile_data();
    void movedSourceNeverReplacesAFile();
    void onlyDirectPdfEntriesAreTaken();
    void namesThatAreNotUtf8KeepTheirBytes();
    void slowCopyIsNotTouchedUntilComplete_data();
    void slowCopyIsNotTouchedUntilComplete();
    void fileSavedInTwoGoesIsTakenWhole_data();
    void fileSavedInTwoGoesIsTakenWhole();
    void sourceRewrittenDuringItsConversionStays();
    void failingPdfStaysAndIsRetriedOnlyWhenAsked();
    void outputsUnderTheSourceCauseNoRescans_data();
    void outputsUnderTheSourceCauseNoRescans();
    void failedMoveKeepsTheSource();
    void refusals_data();
    void refusals();
    void recordFromTheCopiedPreferences_data();
    void recordFromTheCopiedPreferences();
    void extractModeFollowsTheStoredMode();
    void watchKeepsTheSettingsItStartedWith();
    void stopAndRestartDuringAScanLoseNothing();
    void quitDuringAScanLosesNothingAndResumes();
    void killedProgramLeavesNothingToClean_data();
    void killedProgramLeavesNothingToClean();
    void removedStoredFolderIsUnresolved();
};

// --- Set-up ---------------------------------------------------------------------------------

void WatchFolderTest::dropBoxesTakeOneExistingFolder() {
    Folders f;
    WatchApp w;
    // The watch button needs both a source and a destination; the destination alone leaves it
    // disabled.
    QVERIFY(!w.pane().watchButtonOutlet->isEnabled());
    QVERIFY(w.Drop(1, f.destination));
    QCOMPARE(w.field(1)->text(), Q(f.destination));
    QCOMPARE(w.field(1)->toolTip(), Q(f.destination));
    QCOMPARE(w.watch()->folder(watch::WatchFolder::kDestination), std::optional<fs::path>(f.destination));
    // Stored at once, as the folder's path.
    std::optional<PreferenceDictionary> stored = ReadWatchFile();
    QVERIFY(stored);
    // The destination is stored as data holding the bytes of the folder's path.
    const auto* data = std::get_if<settings::PreferenceData>(&stored->at(watch::key::kDestinationURL));
    QVERIFY(data);
    QCOMPARE(std::string(data->begin(), data->end()), f.destination.string());
    QVERIFY(!w.pane().watchButtonOutlet->isEnabled());
    QVERIFY(w.Drop(0, f.source));
    QVERIFY(w.pane().watchButtonOutlet->isEnabled());

    // The open buttons show the folders in the file manager.
    UrlCatcher opened;
    w.pane().openSourceWatchFolderButtonOutlet->click();
    w.pane().openDestinationWatchFolderButtonOutlet->click();
    // The source's button is clicked first, so its URL comes first.
    QCOMPARE(opened.opened, (QList<QUrl>{Url(f.source), Url(f.destination)}));
}

void WatchFolderTest::refusedDrops_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("two folders") << "two folders";
    QTest::newRow("a file") << "a file";
    QTest::newRow("a missing path") << "a missing path";
    QTest::newRow("while watching") << "while watching";
}

void WatchFolderTest::refusedDrops() {
    QFETCH(QString, what);
    Folders f;
    WatchApp w;
    const fs::path file = WritePdf(f.dir / "a.pdf");
    QList<QUrl> urls;
    // Two URLs are refused even though both are existing folders.
    if (what == "two folders") urls = {Url(f.moved), Url(f.dir.path())};
    if (what == "a file") urls = {Url(file)};
    if (what == "a missing path") urls = {Url(f.dir / "gone")};
    // While watching, the set-up is locked, so even a single existing folder is refused.
    if (what == "while watching") {
        QVERIFY(w.Watch(f.source, f.destination));
        urls = {Url(f.moved)};
    }
    // The field must keep whatever it showed before the refused drop.
    const QString before = w.field(1)->text();
    QVERIFY(!DragAndDrop(w.box(1), urls));
    QCOMPARE(w.field(1)->text(), before);
    const std::optional<PreferenceDictionary> stored = ReadWatchFile();
    // While watching, Watch() itself stored a destination, so the file is checked only in the
    // other cases.
    if (what != "while watching") QVERIFY(!stored || !stored->count(watch::key::kDestinationURL));
}

void WatchFolderTest::folderPanelOnTheSheet() {
    Folders f;
    WatchApp w;
    w.pane().selectDestinationWatchFolderButtonOutlet->click();
    // The watch keeps one panel, which each select button reuses.
    QFileDialog* panel = w.watch()->folderPanel();
    QVERIFY(panel->isVisible());
    // Shown as a sheet: a window-modal child of the preference sheet.
    QCOMPARE(panel->parentWidget(), static_cast<QWidget*>(w.app.delegate->preferenceSheet()));
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    QCOMPARE(panel->windowTitle(), platform::LocalizedString("OpenDestinationDialogTitle"));
    QCOMPARE(panel->fileMode(), QFileDialog::Directory);
    // Cancel changes nothing.
    panel->reject();
    QVERIFY(w.field(1)->text().isEmpty());

    w.pane().selectSourceWatchFolderButtonOutlet->click();
    panel = w.watch()->folderPanel();
    QCOMPARE(panel->windowTitle(), platform::LocalizedString("OpenDialogTitle"));
    panel->setDirectory(Q(f.source));
    panel->selectFile(Q(f.source));
    // invokeMethod with a direct connection runs accept() at once, so the field can be checked
    // right after.
    QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    QCOMPARE(w.field(0)->text(), Q(f.source));
    QVERIFY(w.field(1)->text().isEmpty());
}

void WatchFolderTest::eachFolderPanelOpensAtItsOwnFolder() {
    // Each role's panel is chosen in as a user does: the path typed in the name field and
    // Enter, or Choose as the panel opened.
    Folders f;
    WatchApp w;
    // Option 3 enables the move folder's select button, so all three roles can be chosen.
    w.ChooseOption(3);
    QAbstractButton* const buttons[] = {w.pane().selectSourceWatchFolderButtonOutlet,
                                        w.pane().selectDestinationWatchFolderButtonOutlet,
                                        w.pane().selectMoveFilesWatchFolderButtonOutlet};
    const fs::path folders[] = {f.source, f.destination, f.moved};
    // A panel that complains ("Directory not found") is answered, so that the test goes on.
    QTimer closer;
    int complaints = 0;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                ++complaints;
                box->accept();
            }
    });
    closer.start(10);
    // Null when no panel appears, e.g. when the button is disabled.
    auto open = [&](int role) -> QFileDialog* {
        buttons[role]->click();
        QFileDialog* panel = w.watch()->folderPanel();
        return panel && panel->isVisible() ? panel : nullptr;
    };
    for (int role = 0; role < 3; ++role) {
        QFileDialog* panel = open(role);
        QVERIFY(panel);
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // Nothing of the roles chosen before: no name typed, not in their folders.
        QCOMPARE(name->text(), QString());
        // Each role's first panel opens at the home folder, not at a folder chosen for another
        // role.
        QCOMPARE(panel->directory().absolutePath(), QDir::homePath());
        // Keys reach the name field only once the panel is the active window and the field has
        // focus.
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QTRY_VERIFY(name->hasFocus());
        QTest::keyClicks(name, Q(folders[role]));
        QCOMPARE(name->text(), Q(folders[role]));
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!panel->isVisible());
        // Each choice fills its own field and leaves the fields of earlier roles as they were.
        for (int k = 0; k <= role; ++k) QCOMPARE(w.field(k)->text(), Q(folders[k]));
    }
    // Opened again, each panel shows its own folder, and Choose as shown keeps it.
    for (int role : {1, 0, 2}) {
        QFileDialog* panel = open(role);
        QVERIFY(panel);
        // The panel reopens at the folder stored for its own role.
        QCOMPARE(panel->directory().absolutePath(), Q(folders[role]));
        QCOMPARE(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QString());
        // The Open button of the panel's button box is the Choose button.
        auto* choose = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        QVERIFY(choose && choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_VERIFY(!panel->isVisible());
        // Choose with nothing typed keeps every field as it was.
        for (int k = 0; k < 3; ++k) QCOMPARE(w.field(k)->text(), Q(folders[k]));
    }
    QCOMPARE(complaints, 0);
}

void WatchFolderTest::optionLeadsTheMoveFolderAndTheWatchButton() {
    Folders f;
    WatchApp w;
    QVERIFY(w.Drop(0, f.source));
    QVERIFY(w.Drop(1, f.destination));
    QVERIFY(w.pane().watchButtonOutlet->isEnabled());
    // With the default option the move folder is not used, so its buttons start disabled.
    QVERIFY(!w.pane().selectMoveFilesWatchFolderButtonOutlet->isEnabled());
    QVERIFY(!w.pane().openMoveFilesWatchFolderButtonOutlet->isEnabled());

    w.ChooseOption(3);
    // Option 3 needs a move folder, so watching stays disabled until one is given.
    QVERIFY(!w.pane().watchButtonOutlet->isEnabled());
    QVERIFY(w.pane().selectMoveFilesWatchFolderButtonOutlet->isEnabled());
    QVERIFY(w.pane().openMoveFilesWatchFolderButtonOutlet->isEnabled());
    // The option is stored at once, as an integer.
    QCOMPARE(std::get<std::int64_t>(ReadWatchFile()->at(watch::key::kMoveToDestinationOption)), 3);
    QVERIFY(w.Drop(2, f.moved));
    QVERIFY(w.pane().watchButtonOutlet->isEnabled());

    // Options 1 and 2 grey the move folder's path and disable its buttons.
    w.ChooseOption(1);
    QVERIFY(w.pane().watchButtonOutlet->isEnabled());
    QVERIFY(!w.pane().selectMoveFilesWatchFolderButtonOutlet->isEnabled());
    const QPalette palette = w.field(2)->palette();
    // Greyed means the active text colour equals the disabled one.
    QCOMPARE(palette.color(QPalette::Active, QPalette::Text), palette.color(QPalette::Disabled, QPalette::Text));
    QCOMPARE(std::get<std::int64_t>(ReadWatchFile()->at(watch::key::kMoveToDestinationOption)), 1);

    // Watching locks the set-up; the open buttons stay usable.
    w.ClickWatch();
    QVERIFY(w.watch()->isWatching());
    QVERIFY(w.app.delegate->isWatching());
    QCOMPARE(w.pane().watchButtonOutlet->text(), platform::LocalizedString("StopWatchingButtonTitle"));
    QVERIFY(!w.pane().selectSourceWatchFolderButtonOutlet->isEnabled());
    // The option's radio buttons are locked as well while watching.
    QVERIFY(!w.pane().sourceFileDeletOrMoveMatrixOutlet->isEnabled());
    QVERIFY(w.pane().openSourceWatchFolderButtonOutlet->isEnabled());
    QVERIFY(w.pane().watchingSpinningProgressOutlet->isVisibleTo(w.app.delegate->preferenceSheet()));
    // Watching is stored as true, so a later launch resumes it; stopping stores false.
    QCOMPARE(std::get<bool>(ReadWatchFile()->at(watch::key::kIsWatching)), true);
    w.ClickWatch();
    QVERIFY(!w.watch()->isWatching());
    QVERIFY(w.pane().selectSourceWatchFolderButtonOutlet->isEnabled());
    QCOMPARE(w.pane().watchButtonOutlet->text(), platform::LocalizedString("StartWatchingButtonTitle"));
    QCOMPARE(std::get<bool>(ReadWatchFile()->at(watch::key::kIsWatching)), false);
}

// From system version 10.7.3 on, the folders are stored and the watch resumes at the next launch.
// Before that version they last only for the program's run.
void WatchFolderTest::foldersStoredFromTheVersionOn_data() {
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::addColumn<bool>("stored");
    QTest::newRow("10.7.2: in memory only") << 7 << 2 << false;
    QTest::newRow("10.7.3: stored and resumed") << 7 << 3 << true;
}

void WatchFolderTest::foldersStoredFromTheVersionOn() {
    QFETCH(int, minor);
    QFETCH(int, patch);
    QFETCH(bool, stored);
    // The watch takes the system version set here; init and cleanup reset it.
    platform::SetSystemVersion({10, minor, patch});
    Folders f;
    QTemporaryDir config;
    {
        WatchApp w(config.path());
        QVERIFY(w.Watch(f.source, f.destination));
        // The folders work for this run either way.
        const fs::path pdf = Arrive(f.source, "a.pdf");
        QVERIFY(WaitGone(pdf));
        QVERIFY(fs::exists(f.destination / "a.pdf"));
        const std::optional<PreferenceDictionary> file = ReadWatchFile();
        QCOMPARE(file && file->count(watch::key::kSourceURL) > 0, stored);
        QCOMPARE(file && file->count(watch::key::kDestinationURL) > 0, stored);
    }
    // Arrives while no program is running, so only a resumed watch picks it up.
    const fs::path later = Arrive(f.source, "b.pdf");
    WatchApp again(config.path());
    QCOMPARE(again.watch()->isWatching(), stored);
    // The source field is empty exactly when nothing was stored.
    QCOMPARE(again.field(0)->text().isEmpty(), !stored);
    if (stored) QVERIFY(WaitGone(later));
}

// --- Watching -------------------------------------------------------------------------------

void WatchFolderTest::convertedAndHandledByOption_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("delete") << 1 << false;
    QTest::newRow("move to the destination") << 2 << false;
    QTest::newRow("move to the move folder") << 3 << false;
    QTest::newRow("move onto another file system") << 3 << true;
}

void WatchFolderTest::convertedAndHandledByOption() {
    QFETCH(int, option);
    QFETCH(bool, otherFileSystem);
    Folders f;
    // A temporary folder under /dev/shm. The row is skipped when that folder cannot be made or
    // when /dev/shm has the same st_dev as the test's temporary folder.
    std::optional<QTemporaryDir> shm;
    fs::path moveFolder = f.moved;
    if (otherFileSystem) {
        shm.emplace(QStringLiteral("/dev/shm/vellipse-watch-XXXXXX"));
        struct stat a {}, b {};
        if (!shm->isValid() || ::stat("/dev/shm", &b) != 0 || ::stat(f.dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at /dev/shm");
        moveFolder = ToFsPath(shm->path());
    }
    WatchApp w;
    // The move folder is given only for option 3.
    QVERIFY(w.Watch(f.source, f.destination, option, option == 3 ? std::optional(moveFolder) : std::nullopt));
    // Two pages, so two images in the "Report" folder.
    const fs::path pdf = Arrive(f.source, "Report.pdf", 2);
    const std::string original = Bytes(pdf);
    QVERIFY(WaitGone(pdf));
    // The images are in the per-file folder, checked by an independent reader.
    const std::set<std::string> images = Entries(f.destination / "Report");
    QCOMPARE(images.size(), std::size_t{2});
    for (const std::string& image : images) QVERIFY(!QImage(Q(f.destination / "Report" / image)).isNull());
    std::set<std::string> expected = {"Report"};
    // Option 2 moves the source beside its per-file folder; options 1 and 3 leave only the folder.
    if (option == 2) expected.insert("Report.pdf");
    QCOMPARE(Entries(f.destination), expected);
    // The moved source is byte for byte what arrived.
    if (option == 2) QCOMPARE(Bytes(f.destination / "Report.pdf"), original);
    if (option == 3) {
        // Moved whole, with no copy left behind under another name.
        QCOMPARE(Entries(moveFolder), std::set<std::string>{"Report.pdf"});
        QCOMPARE(Bytes(moveFolder / "Report.pdf"), original);
    }
    // Every option leaves the source folder empty.
    QVERIFY(Entries(f.source).empty());
}

void WatchFolderTest::numberedCandidates_data() {
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("overwriting off") << false;
    QTest::newRow("overwriting on") << true;
}

void WatchFolderTest::numberedCandidates() {
    QFETCH(bool, overwrite);
    Folders f;
    QTemporaryDir config;
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    // Overwriting and per-file folders are set in the general preference file, which is read at
    // launch.
    preferences[settings::key::kOverWriteExistingFile] = overwrite;
    preferences[settings::key::kCreateSeparateFolder] = false;
    WriteGeneralPreferences(config.path(), preferences);
    // A file and a folder stand in the way; a folder is never replaced.
    fs::create_directories(f.moved / "b.pdf" / "keep");
    { std::ofstream(f.moved / "a.pdf") << "earlier"; }
    WatchApp w(config.path());
    QVERIFY(w.Watch(f.source, f.destination, 3, f.moved));
    // Each arrival is moved into the move folder before the next one arrives.
    for (const char* name : {"a.pdf", "b.pdf"}) QVERIFY(WaitGone(Arrive(f.source, name)));
    // The second a.pdf is written after the first has gone, so both reach the move folder.
    const std::string second = Bytes(Arrive(f.source, "a.pdf"));
    QVERIFY(WaitGone(f.source / "a.pdf"));
    QVERIFY(fs::exists(f.moved / "b.pdf" / "keep"));
    // Overwriting is for the images a conversion writes: a moved source replaces nothing.
    QCOMPARE(Entries(f.moved), (std::set<std::string>{"a.pdf", "a 1.pdf", "a 2.pdf", "b.pdf", "b 1.pdf"}));
    // The file that stood in the way keeps its bytes.
    QCOMPARE(Bytes(f.moved / "a.pdf"), std::string("earlier"));
    QCOMPARE(Bytes(f.moved / "a 2.pdf"), second);
}

namespace {

// The images in a PDF, as poppler's pdfimages lists them; -1 when it cannot read the file.
int EmbeddedImages(const fs::path& pdf) {
    // The tool is looked up on PATH. When it is missing, fails or runs longer than 60 s, the
    // answer is -1.
    QProcess tool;
    tool.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), Q(pdf)});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return -1;
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Empty lines are dropped first, so, for example, three lines give one image.
    return static_cast<int>(lines.size()) - 2;  // two heading lines
}

}  // namespace

void WatchFolderTest::movedSourceNeverReplacesAFile_data() {
    QTest::addColumn<int>("firstPages");
    QTest::addColumn<bool>("restartBetween");
    // One page: the first source meets its own image PDF; two pages: the second source's image
    // PDF meets the first source.
    QTest::newRow("one page, then one page") << 1 << false;
    QTest::newRow("two pages, then one page") << 2 << false;
    QTest::newRow("two pages, restart, one page") << 2 << true;
}

void WatchFolderTest::movedSourceNeverReplacesAFile() {
    QFETCH(int, firstPages);
    QFETCH(bool, restartBetween);
    Folders f;
    QTemporaryDir config;
    // Images written as PDFs, beside the moved sources, with overwriting on.
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    // Image type 8 writes each image as a PDF, so images and moved sources share the ".pdf"
    // extension and can meet.
    preferences[settings::key::kImageType] = std::int64_t{8};
    preferences[settings::key::kOverWriteExistingFile] = true;
    preferences[settings::key::kCreateSeparateFolder] = false;
    WriteGeneralPreferences(config.path(), preferences);
    // Held in an optional so the restart row can destroy the app and build a new one on the same
    // preferences.
    std::optional<WatchApp> w(std::in_place, config.path());
    w->watch()->setSettlingTime(std::chrono::milliseconds(300));
    QVERIFY(w->Watch(f.source, f.destination, 2));
    const std::string first = Bytes(Arrive(f.source, "a.pdf", firstPages));
    QVERIFY(WaitGone(f.source / "a.pdf"));
    // The first file's outputs and move end before the second file arrives.
    WaitQuiet(w->watch());
    if (restartBetween) {
        w.reset();
        w.emplace(config.path());
        w->watch()->setSettlingTime(std::chrono::milliseconds(300));
        // The stored watch resumes at the new launch.
        QVERIFY(w->watch()->isWatching());
    }
    // One page 100 points wide, so its bytes differ from those of the first source.
    const std::string second = Bytes(Arrive(f.source, "a.pdf", 1, 100));
    QVERIFY(first != second);
    QVERIFY(WaitGone(f.source / "a.pdf"));
    WaitQuiet(w->watch());

    // Both originals are kept whole, under free names; the images are image PDFs.
    std::map<std::string, int> originals, images;
    // Each destination entry is sorted by its bytes. An entry matching one of the two sources
    // counts as an original; anything else counts as an image PDF, with its number of images.
    for (const std::string& name : Entries(f.destination)) {
        const std::string bytes = Bytes(f.destination / name);
        if (bytes == first) ++originals["first"];
        else if (bytes == second) ++originals["second"];
        else images[name] = EmbeddedImages(f.destination / name);
    }
    QCOMPARE(originals, (std::map<std::string, int>{{"first", 1}, {"second", 1}}));
    // One page: the first image is "a.pdf", so the first source moves to "a 1.pdf". The second
    // image overwrites "a.pdf", and the second source becomes "a 2.pdf".
    if (firstPages == 1) {
        // The second image PDF replaced the first: overwriting is for images.
        QCOMPARE(Entries(f.destination), (std::set<std::string>{"a.pdf", "a 1.pdf", "a 2.pdf"}));
        QCOMPARE(images, (std::map<std::string, int>{{"a.pdf", 1}}));
        QCOMPARE(Bytes(f.destination / "a 1.pdf"), first);
        QCOMPARE(Bytes(f.destination / "a 2.pdf"), second);
    } else {
        // Two pages: the images are "a-1.pdf" and "a-2.pdf", and the first source is "a.pdf". The
        // second image, named "a.pdf", may not replace a source, so it becomes "a 1.pdf", and its
        // source becomes "a 2.pdf".
        QCOMPARE(Entries(f.destination), (std::set<std::string>{"a-1.pdf", "a-2.pdf", "a.pdf", "a 1.pdf", "a 2.pdf"}));
        QCOMPARE(images, (std::map<std::string, int>{{"a-1.pdf", 1}, {"a-2.pdf", 1}, {"a 1.pdf", 1}}));
        QCOMPARE(Bytes(f.destination / "a.pdf"), first);
        QCOMPARE(Bytes(f.destination / "a 2.pdf"), second);
    }
}

void WatchFolderTest::namesThatAreNotUtf8KeepTheirBytes() {
    Folders f;
    WatchApp w;
    // Option 2 moves sources into the destination, so a second arrival under the same name shows
    // the numbering.
    QVERIFY(w.Watch(f.source, f.destination, 2));
    // Latin-1, a stray byte with the extension in capitals; each arriving twice.
    for (const std::string& name : {std::string("caf\xe9.pdf"), std::string("x\xff.PDF")}) {
        const std::string first = Bytes(Arrive(f.source, name, 1));
        QVERIFY(WaitGone(f.source / name));
        const std::string second = Bytes(Arrive(f.source, name, 2));
        QVERIFY(WaitGone(f.source / name));
        // The last four bytes are the extension, whatever its case, and the stem keeps its raw
        // bytes. For example, "x\xff.PDF" gives the stem "x\xff" and the extension ".PDF".
        const std::string stem = name.substr(0, name.size() - 4);
        const std::string ext = name.substr(name.size() - 4);
        QCOMPARE(Bytes(f.destination / name), first);
        // The second source takes the first free numbered name, with the number placed before the
        // original extension.
        QCOMPARE(Bytes(f.destination / (stem + " 1" + ext)), second);
        // One page gives a single image named after the stem alone; two pages give images ending
        // in "-1" and "-2".
        QCOMPARE(Entries(f.destination / stem), std::set<std::string>{stem + ".jpg"});
        QCOMPARE(Entries(f.destination / (stem + " 1")), (std::set<std::string>{stem + "-1.jpg", stem + "-2.jpg"}));
        // The image is decoded by a reader outside the program and must be a JPEG.
        const testimage::Decoded image = testimage::DecodeWithPil(f.destination / (stem + " 1") / (stem + "-2.jpg"));
        QVERIFY2(image.ok(), image.error.c_str());
        QCOMPARE(image.format, std::string("JPEG"));
    }
    QVERIFY(Entries(f.source).empty());
}

void WatchFolderTest::onlyDirectPdfEntriesAreTaken() {
    Folders f;
    // Seven cases: a PDF in a subfolder, a hidden one, a text file named .pdf, an upper-case
    // extension, a PDF named .ai, one with no extension but a type attribute, and a named pipe.
    WritePdf(f.source / "sub" / "inner.pdf");
    WritePdf(f.source / ".hidden.pdf");
    { std::ofstream(f.source / "notes.pdf") << "not a PDF at all\n"; }
    WritePdf(f.source / "report.PDF");
    WritePdf(f.source / "drawing.ai");
    WritePdf(f.source / "typed");
    (void)::setxattr((f.source / "typed").c_str(), "user.mime_type", "application/pdf", 15, 0);
    ::mkfifo((f.source / "pipe.pdf").c_str(), 0600);
    WatchApp w;
    // Option 1 deletes converted sources, so whatever stays in the source folder was not taken.
    QVERIFY(w.Watch(f.source, f.destination, 1));
    QVERIFY(WaitGone(f.source / "report.PDF"));
    QVERIFY(WaitGone(f.source / "drawing.ai"));
    // The waits for the two taken files, then for the scans to settle, give the other entries the
    // same chance to be taken.
    WaitQuiet(w.watch());
    std::set<std::string> left = {"sub", ".hidden.pdf", "notes.pdf", "pipe.pdf"};
    std::set<std::string> made = {"report", "drawing"};
    if (fs::exists(f.source / "typed")) {
        // Without the type attribute (a file system that keeps none) it is not taken.
        left.insert("typed");
    } else {
        made.insert("typed");
    }
    QCOMPARE(Entries(f.source), left);
    // The subfolder's contents are left alone.
    QCOMPARE(Entries(f.source / "sub"), std::set<std::string>{"inner.pdf"});
    QCOMPARE(Entries(f.destination), made);
}

void WatchFolderTest::slowCopyIsNotTouchedUntilComplete_data() {
    QTest::addColumn<bool>("begunBeforeWatching");
    QTest::newRow("begun while watching") << false;
    QTest::newRow("begun before watching") << true;
}

void WatchFolderTest::slowCopyIsNotTouchedUntilComplete() {
    QFETCH(bool, begunBeforeWatching);
    Folders f;
    // Three pages, so a conversion of the whole file makes three images.
    const std::string whole = Bytes(WritePdf(f.dir / "whole.pdf", 3));
    const fs::path target = f.source / "slow.pdf";
    // The copy writes a valid PDF's first part at once (a reader could open a truncated file),
    // then the rest in chunks with pauses longer than the settling time.
    std::atomic<bool> closed{false};
    // Written straight into the watched folder, not staged, as a slow copy is.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    // All but the last 40 bytes go at once. The rest is four writes of 10 bytes, each after 400
    // ms, then a 400 ms pause before the close: about 2 s in all, well beyond the 300 ms settling
    // time.
    const std::size_t first = whole.size() - 40;
    QCOMPARE(::write(fd, whole.data(), first), static_cast<ssize_t>(first));
    WatchApp w;
    w.watch()->setSettlingTime(std::chrono::milliseconds(300));
    std::thread writer;
    auto startWriter = [&] {
        // fd and whole are captured by reference. Both outlive the thread, which is joined before
        // they go.
        writer = std::thread([&] {
            for (std::size_t at = first; at < whole.size(); at += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                // A failed write ends the copy early, but the file is still closed.
                if (::write(fd, whole.data() + at, std::min<std::size_t>(10, whole.size() - at)) < 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // closed is set just before the close call, and the loop below stops checking once it
            // is set.
            closed = true;
            ::close(fd);
        });
    };
    if (!begunBeforeWatching) {
        QVERIFY(w.Watch(f.source, f.destination, 1));
        startWriter();
    } else {
        startWriter();
        // Half a second of writing before the watch starts, so the file is already there and
        // growing at the first scan.
        QTest::qWait(500);
        QVERIFY(w.Watch(f.source, f.destination, 1));
    }
    // Other arrivals keep the scans coming while the copy goes on.
    for (int i = 0; !closed; ++i) {
        QVERIFY(WaitGone(Arrive(f.source, "other" + std::to_string(i) + ".pdf")));
        if (!closed) {
            QVERIFY(fs::exists(target));
            QVERIFY(!fs::exists(f.destination / "slow"));
        }
    }
    writer.join();
    // Only after the close may the file be taken.
    QVERIFY(WaitGone(target));
    // Converted once, from the whole file: all three pages.
    QCOMPARE(Entries(f.destination / "slow").size(), std::size_t{3});
    // A second output folder would mean the file was converted twice.
    QVERIFY(!fs::exists(f.destination / "slow 1"));
}

namespace {

// A one-page PDF, and the incremental update that a saver appends to make it two pages.
struct TwoGoes {
    // first is a complete one-page PDF; update is the bytes appended to it.
    std::string first, update;
};

TwoGoes TwoGoPdf() {
    const std::string pdf = RawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] >>"},
                                   "%PDF-1.4\n");
    // The offset of the "xref" keyword: rfind finds the newline before it, and +1 steps past that
    // newline. The new trailer's /Prev points here.
    const std::size_t xref = pdf.rfind("\nxref\n") + 1;
    char line[32];

    std::string update;
    // Offsets in the update count from the start of the whole file, so each is the original size
    // plus what has been appended so far. Object 2 therefore starts right after the original file.
    const std::size_t pages = pdf.size() + update.size();
    // A new object 2 replaces the page tree, now with two kids and a count of 2.
    update += "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n";
    const std::size_t page = pdf.size() + update.size();
    update += "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] >>\nendobj\n";
    const std::size_t xref2 = pdf.size() + update.size();
    // The new xref section has three one-entry subsections: objects 0, 2 and 4.
    update += "xref\n0 1\n0000000000 65535 f \n2 1\n";
    // Each entry is exactly 20 bytes: ten digits, a space, five digits, a space, "n", a space and
    // a newline. line holds 32 bytes, with room to spare.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", pages);
    update += line;
    update += "4 1\n";
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", page);
    update += line;
    // /Size 5 covers objects 0 to 4. /Prev links back to the first section, which still gives the
    // places of objects 1 and 3.
    update += "trailer\n<< /Size 5 /Root 1 0 R /Prev " + std::to_string(xref) + " >>\nstartxref\n" +
              std::to_string(xref2) + "\n%%EOF\n";
    return {pdf, update};
}

// Pages of a PDF as poppler's pdfinfo counts them; -1 when it cannot read it.
int PopplerPages(const fs::path& pdf) {
    QProcess tool;
    tool.start(QStringLiteral("pdfinfo"), {Q(pdf)});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return -1;
    // Reads the number after "Pages:", so "Pages:          2" gives 2. With no such line the
    // result is -1.
    for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

void WriteFileNow(const fs::path& path, const std::string& bytes, int flags) {
    // flags adds O_TRUNC or O_APPEND. Each call is one open, one write and one close, the pattern
    // of a single save.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
    // QVERIFY and QCOMPARE return from this helper only.
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    QCOMPARE(::close(fd), 0);
}

}  // namespace

void WatchFolderTest::fileSavedInTwoGoesIsTakenWhole_data() {
    QTest::addColumn<int>("gapMs");
    // The gaps between a saver's first close and its reopening, as scanners and editors make them.
    QTest::newRow("reopened after 0.2 s") << 200;
    QTest::newRow("reopened after 4 s") << 4000;
}

void WatchFolderTest::fileSavedInTwoGoesIsTakenWhole() {
    QFETCH(int, gapMs);
    Folders f;
    const TwoGoes saved = TwoGoPdf();
    // Both stages are PDFs every reader opens: the first of one page, the whole of two.
    WriteFileNow(f.dir / "first.pdf", saved.first, O_TRUNC);
    WriteFileNow(f.dir / "whole.pdf", saved.first + saved.update, O_TRUNC);
    QCOMPARE(PopplerPages(f.dir / "first.pdf"), 1);
    QCOMPARE(PopplerPages(f.dir / "whole.pdf"), 2);

    WatchApp w;
    // The real settling time, not the short one WatchApp sets, since the gaps are measured against
    // it.
    w.watch()->setSettlingTime(watch::WatchSession::kSettlingTime);
    // Option 3 moves the source away, so its final bytes can be compared.
    QVERIFY(w.Watch(f.source, f.destination, 3, f.moved));
    // Saved in place: written and closed, then reopened to append the update.
    WriteFileNow(f.source / "scan.pdf", saved.first, O_TRUNC);
    QTest::qWait(gapMs);
    // Second go: after the gap, the update is appended in place.
    WriteFileNow(f.source / "scan.pdf", saved.update, O_APPEND);
    QVERIFY(WaitGone(f.source / "scan.pdf"));
    // Later scans must not convert the file again.
    WaitQuiet(w.watch());
    // Converted once, whole; the source moved as the saver left it.
    QCOMPARE(Entries(f.destination), std::set<std::string>{"scan"});
    QCOMPARE(Entries(f.destination / "scan").size(), std::size_t{2});
    QCOMPARE(Entries(f.moved), std::set<std::string>{"scan.pdf"});
    // The moved source holds both goes, the file as the saver finished it.
    QCOMPARE(Bytes(f.moved / "scan.pdf"), saved.first + saved.update);
}

void WatchFolderTest::sourceRewrittenDuringItsConversionStays() {
    // A source changed while it is converted is not the file converted: it is neither deleted
    // nor moved then, even when its size and modification time are put back as they were.
    for (int option : {1, 2}) {
        Folders f;
        WatchApp w;
        CountingEngine engine;
        // The counting engine replaces the real one for this delegate.
        w.app.delegate->setPdfConverter(engine.converter());
        // Held before watching, so the first conversion stops at the gate with the file in hand.
        engine.Hold();
        QVERIFY(w.Watch(f.source, f.destination, option));
        const fs::path pdf = Arrive(f.source, "a.pdf", 2);
        QVERIFY(QTest::qWaitFor([&] { return engine.heldCount() == 1; }, 20000));
        struct stat before {};
        // The times taken here are put back after the rewrite.
        QCOMPARE(::stat(pdf.c_str(), &before), 0);
        std::string bytes = Bytes(pdf);
        // Same size, another byte: in the binary comment on the second line.
        const std::size_t at = bytes.find('\n');
        QVERIFY(at != std::string::npos && bytes[at + 1] == '%');
        bytes[at + 2] = 'x';
        {
            const int fd = ::open(pdf.c_str(), O_WRONLY);
            QVERIFY(fd >= 0);
            // pwrite at offset 0 rewrites the file in place, at the same size.
            QCOMPARE(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
            const timespec times[2] = {before.st_atim, before.st_mtim};
            // futimens puts back the access and modification times taken before the rewrite, so
            // both size and time match what the watch saw.
            QCOMPARE(::futimens(fd, times), 0);
            ::close(fd);
        }
        // The held conversion now runs on the file as it is.
        engine.Release();
        // The rewritten file is a new arrival: converted again, and only then deleted or moved.
        QVERIFY(WaitGone(pdf));
        WaitQuiet(w.watch());
        // Two conversions: the one that was held, and one of the rewritten file.
        QCOMPARE(engine.calls.load(), 2);
        QCOMPARE(Entries(f.destination / "a").size(), std::size_t{2});
        // With option 2 the moved source holds the rewritten bytes.
        if (option == 2) QCOMPARE(Bytes(f.destination / "a.pdf"), bytes);
    }
}

void WatchFolderTest::failingPdfStaysAndIsRetriedOnlyWhenAsked() {
    Folders f;
    QTemporaryDir config;
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    // The password "wrong" in the preferences cannot open a file locked with "secret", so the
    // conversion fails.
    preferences[settings::key::kPassword] = std::string("wrong");
    WriteGeneralPreferences(config.path(), preferences);
    WatchApp w(config.path());
    CountingEngine engine;
    // Set before watching, so the first scan already uses the counting engine.
    w.app.delegate->setPdfConverter(engine.converter());
    WriteLockedPdf(f.source / "locked.pdf", "secret");
    // Option 1 would delete a converted source, so the failed one must stay.
    QVERIFY(w.Watch(f.source, f.destination, 1));
    QVERIFY(QTest::qWaitFor([&] { return engine.calls == 1; }, 20000));
    // Left alone while nothing happens: no retrying on its own, no folder left for it.
    WaitQuiet(w.watch(), 1500);
    QCOMPARE(engine.calls.load(), 1);
    QVERIFY(fs::exists(f.source / "locked.pdf"));
    QVERIFY(Entries(f.destination).empty());
    // Tried again at the next arrival.
    QVERIFY(WaitGone(Arrive(f.source, "next.pdf")));
    QVERIFY(QTest::qWaitFor([&] { return engine.calls == 3; }, 20000));
    WaitQuiet(w.watch());
    QCOMPARE(engine.calls.load(), 3);
    QVERIFY(fs::exists(f.source / "locked.pdf"));
    // Replaced by a file the settings can open: converted.
    WriteLockedPdf(f.dir / "fixed.pdf", "wrong");
    fs::rename(f.dir / "fixed.pdf", f.source / "locked.pdf");
    QVERIFY(WaitGone(f.source / "locked.pdf"));
    // Only converted files get an output folder; the failed tries left none.
    QCOMPARE(Entries(f.destination), (std::set<std::string>{"locked", "next"}));
}

void WatchFolderTest::outputsUnderTheSourceCauseNoRescans_data() {
    QTest::addColumn<bool>("perFileFolders");
    QTest::newRow("per-file folders") << true;
    QTest::newRow("into the destination") << false;
}

void WatchFolderTest::outputsUnderTheSourceCauseNoRescans() {
    QFETCH(bool, perFileFolders);
    Folders f;
    QTemporaryDir config;
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    preferences[settings::key::kCreateSeparateFolder] = perFileFolders;
    WriteGeneralPreferences(config.path(), preferences);
    // The destination, not made yet, inside the source; the sources are moved there too.
    const fs::path inside = f.source / "images";
    WatchApp w(config.path());
    // Made only for the drop, which takes existing folders only.
    fs::create_directories(inside);
    QVERIFY(w.Drop(1, inside));
    // Without per-file folders the destination is removed again, so the watch has to make it.
    if (!perFileFolders) fs::remove(inside);
    CountingEngine engine;
    w.app.delegate->setPdfConverter(engine.converter());
    QVERIFY(w.Drop(0, f.source));
    w.ClickWatch();
    QVERIFY(w.watch()->isWatching());
    // Three pages, so several outputs are written under the source.
    QVERIFY(WaitGone(Arrive(f.source, "a.pdf", 3)));
    // The scans queued by the start and the arrival end; after them, none follows.
    WaitQuiet(w.watch());
    // Scans are counted from here on only.
    QSignalSpy scans(w.watch(), &watch::WatchFolder::scanFinished);
    QTest::qWait(1500);
    // Neither the outputs nor the moved source under the source folder bring a new scan.
    QCOMPARE(scans.count(), 0);
    QCOMPARE(engine.calls.load(), 1);
    // The source was moved into the destination.
    QVERIFY(fs::exists(inside / "a.pdf"));
}

void WatchFolderTest::failedMoveKeepsTheSource() {
    Folders f;
    WatchApp w;
    CountingEngine engine;
    w.app.delegate->setPdfConverter(engine.converter());
    QVERIFY(w.Watch(f.source, f.destination, 3, f.moved));
    // The move folder goes away while watching: the converted source stays where it was, and
    // is not converted again while it waits to be moved.
    fs::remove(f.moved);
    const fs::path pdf = Arrive(f.source, "a.pdf");
    const std::string original = Bytes(pdf);
    // Converted once, but the move that follows fails.
    QVERIFY(QTest::qWaitFor([&] { return engine.calls == 1; }, 20000));
    WaitQuiet(w.watch());
    // The source stays as it arrived.
    QCOMPARE(Bytes(pdf), original);
    const fs::path second = Arrive(f.source, "b.pdf");
    QVERIFY(QTest::qWaitFor([&] { return engine.calls == 2; }, 20000));
    WaitQuiet(w.watch());
    QVERIFY(fs::exists(second));
    // Two calls: b.pdf was converted, and a.pdf was not converted again.
    QCOMPARE(engine.calls.load(), 2);
    QCOMPARE(Entries(f.destination), (std::set<std::string>{"a", "b"}));
    // Once the folder is back, the next event moves both.
    fs::create_directories(f.moved);
    // c.pdf's arrival starts a scan that moves it and the two files that waited.
    QVERIFY(WaitGone(Arrive(f.source, "c.pdf")));
    QVERIFY(WaitGone(pdf));
    QCOMPARE(Entries(f.moved), (std::set<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
    // Moving the waiting files converts nothing again.
    QCOMPARE(engine.calls.load(), 3);
}

void WatchFolderTest::refusals_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("alert");
    // The alert column holds the key of the localized title the alert must show.
    QTest::newRow("destination is a link to the source") << "destination" << "SourceWatchAndDestSameMsg";
    QTest::newRow("move folder is the source") << "move" << "SourceWatchAndMoveSameMsg";
    QTest::newRow("move folder not found") << "no move" << "MoveFoderNotSelectedMsg";
}

void WatchFolderTest::refusals() {
    QFETCH(QString, what);
    QFETCH(QString, alert);
    Folders f;
    const fs::path link = f.dir / "link";
    // A link to the source, so that two different paths lead to one folder.
    fs::create_directory_symlink(f.source, link);
    WatchApp w;
    AlertDriver driver;
    QVERIFY(w.Drop(0, f.source));
    QVERIFY(w.Drop(1, what == "destination" ? link : f.destination));
    if (what != "destination") {
        w.ChooseOption(3);
        QVERIFY(w.Drop(2, what == "move" ? link : f.moved));
        // The chosen folder is gone when watching is asked for: the path still shows.
        if (what == "no move") {
            fs::remove(f.moved);
            w.watch()->SetWatchFolderMoveToDestinationURL(f.moved);
        }
    }
    // A PDF waiting in the source shows whether anything ran.
    const fs::path pdf = WritePdf(f.source / "a.pdf");
    w.ClickWatch();
    QVERIFY(QTest::qWaitFor([&] { return driver.count() == 1; }, 5000));
    QCOMPARE(driver.titles().front(), platform::LocalizedString(alert.toLatin1().constData()));
    QVERIFY(!w.watch()->isWatching());
    QVERIFY(!w.app.delegate->isWatching());
    // Time for a conversion that must not happen.
    QTest::qWait(300);
    QVERIFY(fs::exists(pdf));
    const std::optional<PreferenceDictionary> stored = ReadWatchFile();
    // Watching is stored as false, or not stored at all.
    QVERIFY(!stored || !settings::BoolPreference(*stored, watch::key::kIsWatching).value_or(false));
}

void WatchFolderTest::recordFromTheCopiedPreferences_data() {
    QTest::addColumn<int>("type");          // 0: no key
    QTest::addColumn<int>("resolution");    // 0: no key
    QTest::addColumn<double>("quality");    // < 0: no key
    QTest::addColumn<QString>("width");     // null: no key
    QTest::addColumn<int>("unit");          // 0: no key
    QTest::addColumn<int>("wantResolution");
    QTest::addColumn<double>("wantQuality");
    QTest::addColumn<bool>("wantResize");
    QTest::newRow("nothing stored") << 0 << 0 << -1.0 << QString() << 0 << 72 << 0.8 << false;
    QTest::newRow("JPEG at 300") << 4 << 300 << 0.5 << QString() << 0 << 300 << 0.5 << false;
    QTest::newRow("PNG at 150, no quality") << 7 << 150 << 0.5 << QString() << 0 << 150 << 0.0 << false;
    QTest::newRow("TIFF in CMYK keeps 72") << 13 << 300 << 0.5 << QString() << 0 << 72 << 0.0 << false;
    QTest::newRow("JPEG 2000: quality, 72") << 3 << 300 << 0.3 << QString() << 0 << 72 << 0.3 << false;
    QTest::newRow("type missing, resolution kept") << 0 << 144 << -1.0 << QString() << 0 << 144 << 0.8 << false;
    QTest::newRow("width in pixels") << 7 << 150 << -1.0 << QString("640") << 2 << 150 << 0.0 << true;
    QTest::newRow("width, unit missing") << 7 << 150 << -1.0 << QString("640") << 0 << 150 << 0.0 << true;
    QTest::newRow("width 0") << 7 << 150 << -1.0 << QString("0") << 2 << 150 << 0.0 << false;
}

void WatchFolderTest::recordFromTheCopiedPreferences() {
    QFETCH(int, type);
    QFETCH(int, resolution);
    QFETCH(double, quality);
    QFETCH(QString, width);
    QFETCH(int, unit);
    QFETCH(int, wantResolution);
    QFETCH(double, wantQuality);
    QFETCH(bool, wantResize);
    // Only the password is always present; every other key is set or left out per row.
    PreferenceDictionary preferences{{settings::key::kPassword, std::string("pw")}};
    if (type) preferences[settings::key::kImageType] = std::int64_t{type};
    if (resolution) preferences[settings::key::kImageResolutionOption] = std::int64_t{resolution};
    if (quality >= 0) preferences[settings::key::kJPEGQuality] = quality;
    if (!width.isNull()) preferences[settings::key::kWidth] = width.toStdString();
    if (unit) preferences[settings::key::kInputType] = std::int64_t{unit};
    // Zero-initialised, so any field the reader leaves alone reads 0.
    ImageConversion record{};
    QVERIFY(watch::GetConversionSettingsForWatchFolder(preferences, &record));
    // A missing type gives 4, as the "nothing stored" row expects.
    QCOMPARE(record.conversionOptions.imageType, type ? type : 4);
    QCOMPARE(record.conversionOptions.outputResolution, std::int64_t{wantResolution});
    // Quality applies only to the JPEG and JPEG 2000 rows. PNG and TIFF rows expect 0 whatever was
    // stored, and a missing quality with the default type gives 0.8.
    QCOMPARE(record.conversionOptions.compressionQuality, wantQuality);
    QCOMPARE(record.conversionOptions.password, std::optional<std::string>("pw"));
    QCOMPARE(record.conversionOptions.pageRangeType, 0);
    // Resizing is on only when a width above 0 is stored; the "width 0" row leaves it off.
    QCOMPARE(record.resizeEnabled, std::uint8_t{wantResize});
    QCOMPARE(record.resizeOptions.targetWidth, wantResize ? width.toDouble() : 0.0);
    // With resizing on, the unit is kInputType as stored, and 0 when that key is missing ("width,
    // unit missing").
    QCOMPARE(record.resizeOptions.sizeUnit, wantResize ? unit : 0);
    // fitMode 2 and a kept aspect ratio come with resizing; both are 0 otherwise.
    QCOMPARE(record.resizeOptions.fitMode, wantResize ? 2 : 0);
    QCOMPARE(record.resizeOptions.keepAspectRatio, std::uint8_t{wantResize});
    QVERIFY(!record.progressCallback.progressTarget);
}

void WatchFolderTest::extractModeFollowsTheStoredMode() {
    Folders f;
    QTemporaryDir config;
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    // Processing type 2 writes out the embedded images rather than the pages, as the names checked
    // below show. Image type 7 writes PNG.
    preferences[settings::key::kProcessingType] = std::int64_t{2};
    preferences[settings::key::kImageType] = std::int64_t{7};
    WriteGeneralPreferences(config.path(), preferences);
    WatchApp w(config.path());
    QVERIFY(w.Watch(f.source, f.destination, 3, f.moved));
    // Written outside the source folder, then renamed in, so it arrives whole.
    WriteImagePdf(f.dir / "pics.pdf");
    const std::string original = Bytes(f.dir / "pics.pdf");
    fs::rename(f.dir / "pics.pdf", f.source / "pics.pdf");
    // A file that does not open stays, and leaves no folder.
    { std::ofstream(f.dir / "broken.pdf") << "%PDF-1.4 cut short"; }
    fs::rename(f.dir / "broken.pdf", f.source / "broken.pdf");
    QVERIFY(WaitGone(f.source / "pics.pdf"));
    WaitQuiet(w.watch());
    // Image names carry the localized word for "Page".
    const std::string page = platform::LocalizedString("Page").toStdString();
    QCOMPARE(Entries(f.destination), std::set<std::string>{"pics"});
    const std::set<std::string> names = Entries(f.destination / "pics");
    // Four images from pages 1 and 2. Page 3 has no images and adds no file.
    QCOMPARE(names, (std::set<std::string>{"pics_" + page + "1_1.png", "pics_" + page + "1_2.png",
                                           "pics_" + page + "2_1.png", "pics_" + page + "2_2.png"}));
    for (const std::string& name : names) {
        const QImage image(Q(f.destination / "pics" / name));
        // Each file is one of the two source images, at its own size in samples.
        QVERIFY(image.size() == QSize(4, 3) || image.size() == QSize(2, 5));
    }
    // Option 3 moved the source whole.
    QCOMPARE(Bytes(f.moved / "pics.pdf"), original);
    QCOMPARE(Entries(f.source), std::set<std::string>{"broken.pdf"});
}

void WatchFolderTest::watchKeepsTheSettingsItStartedWith() {
    Folders f;
    QTemporaryDir config;
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    // PNG at 144 dpi, in the preferences read at launch.
    preferences[settings::key::kImageType] = std::int64_t{7};
    preferences[settings::key::kImageResolutionOption] = std::int64_t{144};
    WriteGeneralPreferences(config.path(), preferences);
    WatchApp w(config.path());
    QVERIFY(w.Watch(f.source, f.destination, 1));
    // Applied while watching: the running watch goes on with what it copied.
    preferences[settings::key::kImageResolutionOption] = std::int64_t{72};
    WriteGeneralPreferences(config.path(), preferences);
    QVERIFY(WaitGone(Arrive(f.source, "a.pdf")));
    const std::set<std::string> images = Entries(f.destination / "a");
    QCOMPARE(images.size(), std::size_t{1});
    // A 144 by 72 point page is 2 by 1 inches, so 144 dpi gives 288 by 144 pixels, while 72 dpi
    // would give 144 by 72.
    const QImage image(Q(f.destination / "a" / *images.begin()));
    // 144 by 72 points at 144 dpi.
    QCOMPARE(image.size(), QSize(288, 144));
}

void WatchFolderTest::stopAndRestartDuringAScanLoseNothing() {
    Folders f;
    // Three files wait before watching starts, so the first scan finds them all.
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) WritePdf(f.source / name);
    WatchApp w;
    CountingEngine engine;
    engine.Hold();
    w.app.delegate->setPdfConverter(engine.converter());
    QVERIFY(w.Watch(f.source, f.destination, 2));
    // The first file is now in the engine.
    QVERIFY(QTest::qWaitFor([&] { return engine.heldCount() == 1; }, 20000));
    // Stopped and started again while the first file is in the engine.
    w.ClickWatch();
    QVERIFY(!w.watch()->isWatching());
    w.ClickWatch();
    QVERIFY(w.watch()->isWatching());
    engine.Release();
    // Up to a minute for all three files to be converted and moved.
    QVERIFY(QTest::qWaitFor([&] { return Entries(f.source).empty(); }, 60000));
    WaitQuiet(w.watch());
    // Each file converted once and moved once; never two scans at once.
    QCOMPARE(engine.calls.load(), 3);
    // Never more than one conversion at a time.
    QCOMPARE(engine.mostAtOnce.load(), 1);
    // Option 2 moves each source beside its folder.
    QCOMPARE(Entries(f.destination), (std::set<std::string>{"a", "a.pdf", "b", "b.pdf", "c", "c.pdf"}));
}

void WatchFolderTest::quitDuringAScanLosesNothingAndResumes() {
    Folders f;
    QTemporaryDir config;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) WritePdf(f.source / name);
    // Declared outside the block so that it outlives the app, whose converter captures it.
    CountingEngine engine;
    {
        WatchApp w(config.path());
        engine.Hold();
        w.app.delegate->setPdfConverter(engine.converter());
        QVERIFY(w.Watch(f.source, f.destination, 1));
        QVERIFY(QTest::qWaitFor([&] { return engine.heldCount() == 1; }, 20000));
        // Quitting while watching asks first.
        AlertDriver driver(QStringLiteral("defaultButton"));
        QSignalSpy approved(w.app.delegate.get(), &AppDelegate::terminationApproved);
        w.app.delegate->terminate();
        QCOMPARE(driver.titles(), QStringList{platform::LocalizedString("QuitOnCloseTitle")});
        QCOMPARE(approved.count(), 1);
        // The program ends while the file is in the engine: the ending waits for it.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            engine.Release();
        });
        // Destroying the delegate is the program ending.
        w.app.delegate.reset();
        release.join();
    }
    // The file in hand was finished and deleted, the others are untouched.
    QCOMPARE(engine.calls.load(), 1);
    // Two sources untouched, and one output.
    QCOMPARE(Entries(f.source).size(), std::size_t{2});
    QCOMPARE(Entries(f.destination).size(), std::size_t{1});
    // Quitting keeps watching stored, so the next launch resumes.
    QCOMPARE(std::get<bool>(ReadWatchFile()->at(watch::key::kIsWatching)), true);

    // The next launch resumes and converts what waited, and what arrived meanwhile.
    WritePdf(f.source / "d.pdf");
    WatchApp again(config.path());
    QVERIFY(again.watch()->isWatching());
    QCOMPARE(again.field(0)->text(), Q(f.source));
    QVERIFY(QTest::qWaitFor([&] { return Entries(f.source).empty(); }, 60000));
    QCOMPARE(Entries(f.destination), (std::set<std::string>{"a", "b", "c", "d"}));
}

namespace {

// The program itself, started with its own configuration and runtime folders, resuming the watch
// stored there.
class Program {
public:
    Program(const QString& configHome, const QString& runtimeDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        // The offscreen platform needs no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A session bus address that does not exist.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/vellipse-test-bus"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process_.setProcessEnvironment(env);
        // The child's error output goes to the test's error output; its standard output is
        // discarded.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        // It does not outlive the test.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral(VELLIPSE_APP_PROGRAM), {});
        // False when the program could not be started within 30 s.
        started = process_.waitForStarted(30000);
    }
    ~Program() { Kill(); }
    // kill -9.
    void Kill() {
        // There is nothing to kill once the program has ended.
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        // Waits for the kill to take effect, so the next start does not overlap it.
        process_.waitForFinished(30000);
    }
    bool started = false;

private:
    QProcess process_;
};

// A PDF of `pages` pages with an unused stream of `padding` bytes (a large scan's size).
std::string PaddedPdf(int pages, std::size_t padding) {
    // Page objects are numbered from 4, after the catalog, the page tree and the padding stream.
    // For 2 pages the kids are "4 0 R 5 0 R ".
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
        "<< /Length " + std::to_string(padding) + " >>\nstream\n" + std::string(padding, 'x') + "\nendstream"};
    for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return RawPdf(objects, "%PDF-1.4\n");
}

// Every name in a folder's tree, with "/" between the levels.
std::set<std::string> Tree(const fs::path& folder) {
    // Paths are relative, e.g. "doc0/doc0-1.png". A missing folder gives an empty set.
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}

}  // namespace

void WatchFolderTest::killedProgramLeavesNothingToClean_data() {
    QTest::addColumn<bool>("perFileFolders");
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("per-file folders, moved on the same file system") << true << false;
    QTest::newRow("no per-file folders, moved onto a tmpfs") << false << true;
}

void WatchFolderTest::killedProgramLeavesNothingToClean() {
    QFETCH(bool, perFileFolders);
    QFETCH(bool, otherFileSystem);
    Folders f;
    std::optional<QTemporaryDir> shm;
    fs::path moveFolder = f.moved;
    if (otherFileSystem) {
        shm.emplace(QStringLiteral("/dev/shm/vellipse-watch-XXXXXX"));
        struct stat a {}, b {};
        if (!shm->isValid() || ::stat("/dev/shm", &b) != 0 || ::stat(f.dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at /dev/shm: the move across file systems is not tried");
        moveFolder = ToFsPath(shm->path());
    }
    QTemporaryDir config, runtime;
    PreferenceDictionary preferences = settings::DefaultGeneralPreferences();
    // PNG at 300 dpi, with per-file folders as the row says.
    preferences[settings::key::kImageType] = std::int64_t{7};
    preferences[settings::key::kImageResolutionOption] = std::int64_t{300};
    preferences[settings::key::kCreateSeparateFolder] = perFileFolders;
    WriteGeneralPreferences(config.path(), preferences);
    // The watch preferences are written directly: source, destination, move folder, option 3 and
    // watching on. Every start therefore resumes the watch at once.
    QVERIFY(settings::PlistPreferenceStore().Write(
        PreferenceDictionary{{watch::key::kSourceURL, watch::FolderData(f.source)},
                             {watch::key::kDestinationURL, watch::FolderData(f.destination)},
                             {watch::key::kMoveDestinationURL, watch::FolderData(moveFolder)},
                             {watch::key::kMoveToDestinationOption, std::int64_t{3}},
                             {watch::key::kIsWatching, true}},
        settings::kWatchFolderPreferenceFile));

    // Documents of letter-size pages, each its own bytes, and two large ones; a temporary an earlier program
    // left in the move folder.
    std::map<std::string, std::pair<std::string, int>> sources;  // name: bytes, pages
    // Busy pages (many small coloured squares) take a while to draw and to encode.
    testpdf::Options busy;
    std::string content;
    // A fixed seed and the same arithmetic step give the same squares on every run.
    for (unsigned i = 0, seed = 7; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        char square[96];
        // The colour comes from three bytes of the seed, scaled to 0 to 1. The position is x in 0
        // to 605 and y in 0 to 785, so a 6 by 6 square stays on the 612 by 792 page.
        std::snprintf(square, sizeof square, "%.2f %.2f %.2f rg %u %u 6 6 re f\n", (seed >> 8 & 255) / 255.0,
                      (seed >> 16 & 255) / 255.0, (seed >> 24) / 255.0, (seed >> 4) % 606, (seed >> 12) % 786);
        content += square;
    }
    // Four letter-size pages carrying the busy content.
    busy.pages.assign(4, testpdf::Page{612, 792, 0, false, {0, 0, 0, 0}, true, content, 0});
    const std::string document = Bytes(testpdf::Write(f.dir / "document.pdf", busy));
    // Twelve documents of the same four pages. Each gets its own trailing comment line, e.g.
    // "%3\n" for doc3.pdf, so their bytes differ.
    for (int i = 0; i < 12; ++i) sources["doc" + std::to_string(i) + ".pdf"] = {document + "%" + std::to_string(i) + "\n", 4};
    // Two large ones: 2 pages with 40 MiB of padding, and 3 pages with 41 MiB ((40 + 1) << 20 =
    // 42991616 bytes).
    for (int i = 0; i < 2; ++i) sources["scan" + std::to_string(i) + ".pdf"] = {PaddedPdf(2 + i, (40u + i) << 20), 2 + i};
    // All are written outside the source folder first, then renamed in, so each arrives whole.
    for (const auto& [name, source] : sources) WriteFileNow(f.dir / name, source.first, O_TRUNC);
    for (const auto& [name, source] : sources) fs::rename(f.dir / name, f.source / name);
    { std::ofstream(moveFolder / ".vellipse-move-Ab12Cd") << std::string(1 << 20, 'x'); }

    // Killed again and again while it works (the first start waits out the quiet time).
    int killedWithWorkLeft = 0;
    // From the second start on, the delays are taken in turn from this list.
    const int delays[] = {900, 400, 1300, 300, 700, 1600, 500, 1100};
    // At most 16 starts. After the first, the loop stops as soon as the source folder is empty.
    for (int k = 0; k < 16 && (k == 0 || !Entries(f.source).empty()); ++k) {
        // The first start waits 7 s, through the quiet time, before its kill.
        const int delay = k == 0 ? 7000 : delays[k % std::size(delays)];
        Program program(config.path(), runtime.path());
        QVERIFY(program.started);
        QTest::qWait(delay);
        // Counts the kills that struck while work was left.
        if (!Entries(f.source).empty()) ++killedWithWorkLeft;
        program.Kill();
        qInfo() << "killed after" << delay << "ms:" << Entries(f.source).size() << "sources left," << Tree(f.destination).size()
                << "outputs";
    }
    // At least three kills must have struck while sources were waiting.
    QVERIFY(killedWithWorkLeft >= 3);
    // The last start finishes the work.
    {
        Program program(config.path(), runtime.path());
        QVERIFY(program.started);
        // Up to five minutes for the last start to finish.
        QVERIFY(QTest::qWaitFor([&] { return Entries(f.source).empty(); }, 300000));
        QTest::qWait(1500);
        program.Kill();
    }

    // No source lost: each moved whole, once.
    std::set<std::string> names;
    for (const auto& [name, source] : sources) names.insert(name);
    // The move folder must hold exactly the sources. Entries lists hidden names too, so the
    // temporary left there beforehand must be gone.
    QCOMPARE(Entries(moveFolder), names);
    for (const auto& [name, source] : sources) QVERIFY2(Bytes(moveFolder / name) == source.first, name.c_str());
    // Each converted once, whole: no "name 1", no partial folder, no temporary.
    std::set<std::string> expected;
    for (const auto& [name, source] : sources) {
        const std::string stem = name.substr(0, name.size() - 4);
        if (perFileFolders) expected.insert(stem);
        // With per-file folders, scan1.pdf of 3 pages gives "scan1" and "scan1/scan1-1.png" to
        // "scan1/scan1-3.png". Without them, it gives just the three pngs.
        for (int page = 1; page <= source.second; ++page)
            expected.insert((perFileFolders ? stem + "/" : std::string()) + stem + "-" + std::to_string(page) + ".png");
    }
    // Any extra entry, such as a numbered duplicate, a partial folder or a temporary, fails this.
    QCOMPARE(Tree(f.destination), expected);
    for (const std::string& name : expected)
        if (name.ends_with(".png")) QVERIFY2(!QImage(Q(f.destination / name)).isNull(), name.c_str());
}

void WatchFolderTest::removedStoredFolderIsUnresolved() {
    Folders f;
    QTemporaryDir config;
    // Set before the file is written, so the file lands in this config folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const fs::path gone = f.dir / "gone";
    // The stored source is a folder that does not exist; the destination does exist.
    QVERIFY(settings::PlistPreferenceStore().Write({{watch::key::kSourceURL, watch::FolderData(gone)},
                                                    {watch::key::kDestinationURL, watch::FolderData(f.destination)},
                                                    {watch::key::kMoveToDestinationOption, std::int64_t{1}},
                                                    {watch::key::kIsWatching, true}},
                                                   settings::kWatchFolderPreferenceFile));
    WatchApp w(config.path());
    // The missing source resolves to nothing, and its field stays empty.
    QVERIFY(!w.watch()->folder(watch::WatchFolder::kSource));
    QVERIFY(w.field(0)->text().isEmpty());
    QCOMPARE(w.field(1)->text(), Q(f.destination));
    // The stored option 1 is restored.
    QVERIFY(w.pane().sourceFileDeletOrMoveMatrixGroup->button(1)->isChecked());
    // With no source, watching cannot start and does not resume.
    QVERIFY(!w.pane().watchButtonOutlet->isEnabled());
    QVERIFY(!w.watch()->isWatching());

    // A file that cannot be read is replaced by the defaults and nothing resumes.
    QTemporaryDir other;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    // Makes the folder for the preference file under the new config home.
    fs::create_directories(ToFsPath(other.path()) / "vellipse");
    { std::ofstream(ToFsPath(other.path()) / "vellipse" / (platform::BundleIdentifier() + "-WatchFolderPref.plist")) << "garbage"; }
    WatchApp fresh(other.path());
    QVERIFY(!fresh.watch()->isWatching());
    const std::optional<PreferenceDictionary> written = ReadWatchFile();
    QVERIFY(written);
    // Only the defaults are written: option 2, not watching, and no folders.
    QCOMPARE(*written, (PreferenceDictionary{{watch::key::kMoveToDestinationOption, std::int64_t{2}},
                                             {watch::key::kIsWatching, false}}));
}

QTEST_MAIN(WatchFolderTest)
#include "WatchFolderTest.moc"
