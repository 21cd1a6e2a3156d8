// The main window: its controls and their names, the start-up steps, the enabled states of the
// list commands, closing and quitting, the help commands, and a picture of the window.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "AlertDriver.h"
#include "AppDelegate.h"
#include "UrlCatcher.h"
#include "EnabledState.h"
#include "InterfaceGeometry.h"
#include "MainWindow.h"
#include "NumberFields.h"
#include "PopUpItems.h"
#include "ProgressHUDView.h"
#include "Stepper.h"

#include <atomic>
#include <thread>
#include "settings/PreferenceSheet.h"
#include "run/ProgressSheet.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainQueue.h"
#include "platform/PdfDocument.h"
#include "platform/Resources.h"

// Registering EnabledState as a metatype lets a data row hold it in a QVariant, which
// QTest::addColumn<EnabledState> and QFETCH(EnabledState, ...) both need.
Q_DECLARE_METATYPE(EnabledState)

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyOutletIsNamed();
    void startUpTitlesAndStates();
    void startUpLayout();
    void textsFitTheirControls();
    void toolbarHasImages();

    void enabledStateTable_data();
    void enabledStateTable();
    void enabledStatesFollowTheList();
    void busySwitch();

    void quitWithoutWatchingAsksNothing();
    void quitWhileWatching_data();
    void quitWhileWatching();
    void closeWhileWatching();
    void closeWindowQuits();

    void helpCommands();
    void aboutBoxAndHide();
    void windowNarrowsAndHasNoStatusStrip();
    void sheetsAndAlertsHaveNoMaximiseButton();
    void engineReportsReachTheMainThread();
    void userManualIsAPdf();
    void userManualSaysWhatTheProgramDoes();
    void windowSeesCorrectedText();
    void renderWindow();

private:
    // Looks up a descendant of the delegate's window by object name and class. It returns null
    // when no child has that name or the child is not a T, so asking for a subclass also checks
    // the widget's class. findChild never returns the window itself, so the window cannot be found
    // this way.
    template <typename T = QObject>
    T* Outlet(const char* name) {
        return delegate_->window()->findChild<T*>(QString::fromLatin1(name));
    }
    // Gives the window a fresh list of the given number of rows and returns it; the model stays
    // owned by list_.
    QStandardItemModel* UseList(int rows);
    // Makes the given rows the whole selection of the file table.
    void Select(std::initializer_list<int> rows);
    QAction* Item(const char* name) { return Outlet<QAction>(name); }

    // Rebuilt before each test and destroyed after it, so no window, alert or watching state
    // carries from one test to the next.
    std::unique_ptr<AppDelegate> delegate_;
    // The delegate is only handed a raw pointer to this model, so cleanup destroys the delegate
    // before the model it may still be showing.
    std::unique_ptr<QStandardItemModel> list_;
    // Kept for the whole run as a member; QTemporaryDir removes the folder when the test object is
    // destroyed.
    QTemporaryDir configHome_;
};

// Runs once before any test, so the variable is set before init creates the first AppDelegate and
// every window reads the same empty folder.
void MainWindowTest::initTestCase() {
    // The window reads its preference file: the tests' own, empty configuration folder.
    QVERIFY(configHome_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_.path()));
}

// Each test starts from a shown window. Waiting until it is exposed makes isVisible, geometry and
// grab checks see a mapped, laid-out window rather than one still waiting for the window system.
void MainWindowTest::init() {
    delegate_ = std::make_unique<AppDelegate>();
    delegate_->awakeFromNib();
    delegate_->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(delegate_->window()));
}

// The delegate goes first so nothing in the window still refers to the list when the model is
// freed.
void MainWindowTest::cleanup() {
    delegate_.reset();
    list_.reset();
}

// The model has five columns, the same count the window's own list has. Each row holds one item in
// column 0, e.g. three rows give "/tmp/file 0.pdf" to "/tmp/file 2.pdf". Assigning list_ destroys
// any list made earlier in the same test.
QStandardItemModel* MainWindowTest::UseList(int rows) {
    list_ = std::make_unique<QStandardItemModel>(0, 5);
    for (int i = 0; i < rows; ++i) list_->appendRow(new QStandardItem(QStringLiteral("/tmp/file %1.pdf").arg(i)));
    delegate_->SetFileListModel(list_.get());
    return list_.get();
}

// Clearing first makes the selection exactly the given rows; the Rows flag extends the column-0
// index to the whole row.
void MainWindowTest::Select(std::initializer_list<int> rows) {
    auto* table = Outlet<QTableView>("imageListTable");
    table->clearSelection();
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Every name below must resolve to an object whose objectName is that same string, spelled exactly
// as listed.
void MainWindowTest::everyOutletIsNamed() {
    const char* const outlets[] = {
        // Main window and toolbar
        "window", "windowView", "mainToolbar", "exportButton", "exportAllButton", "exportToolbarButtonItem",
        "exportAllToolbarButtonItem", "addToolbarItem", "removeToolbarItem", "removeAllToolbarItem", "exportToolbarItem",
        "exportAllToolbarItem", "ratingToolbarItem", "helpToolbarItem", "helpToolbarItemMain", "ratingToolbarItemMain",
        "conversionListScrollViewOutlet",
        // Menu items
        "addImageMenuItem", "exportMenuItem", "exportAllMenuItem", "selectAllMenuItem", "removeMenuItem",
        "removeAllMenuItem", "addImageContextMenuItem", "exportContextMenuItem", "exportAllContextMenuItem",
        "selectAllContextMenuItem", "removeContextMenuItem", "removeAllContextMenuItem", "revealInFinderContextMenuItem",
        "aboutMenuItemOutlet", "hideMenuItemOutlet", "quitMenuItemOutlet", "helpMenuItemOutlet",
        "preferencesMenuItemOutlet", "generalSettingMenuItemOutlet", "watchFolderOptionMenuItemOutlet",
        // Progress sheet
        "exportProgressSheet", "conversionProgressIndicator", "pageProcessingProgressIndicator",
        "conversionFileNumberStaticText", "conversionPageNumberStaticText",
        // File list
        "imageListTable", "addSpinView",
        // Settings controls
        "destinationImageTypePopUpOutlet", "destinationImageTypeEditFieldOutlet", "colorModelPopUpOutlet",
        "colorModelEditFieldOutlet", "imageCompressionQuaitySliderOutlet", "imageCompressionQuaityLabelOutlet",
        "imageCompressionLeastQuaityEditFieldOutlet", "imageCompressionMediumQuaityEditFieldOutlet",
        "imageCompressionLosseessQuaityEditFieldOutlet", "imageResolutionPopUpOutlet", "resolutionStaticText",
        "resolutionDpiStaticText", "widthTextField", "heightTextField", "widthLabel", "heightLabel",
        "sizeFormatTypePopupButton", "lockLinesBox1", "lockLinesBox2", "lockLinesBox3", "lockUnlockImageView",
        "pageRangeTypePopUpButtonOutlet", "pageRangeStartTextFieldOutlet", "pageRangeEndTextFieldOutlet",
        "pageRangeStartStepperOutlet", "pageRangeEndStepperOutlet", "pageFromStaticTextOutlet", "pageToStaticTextOutlet",
        "convertOrExtractOptionPopupOutlet", "createSeparateFolderForEachFileButtonOutlet", "pageRangeViewOutlet",
        "conversionSettingsViewOutlet", "conversionSettingsTabViewOutlet", "imageDimentionsViewOutlet",
        "textFormatTypeOutlet",
    };
    for (const char* name : outlets) {
        // The window is the one name findChild cannot return, so it is taken from the delegate
        // directly.
        QObject* outlet = QString::fromLatin1(name) == QLatin1String("window") ? delegate_->window() : Outlet(name);
        // QVERIFY2 leaves the test on failure with the missing name as its message, so the
        // objectName call below never runs on null.
        QVERIFY2(outlet, name);
        QCOMPARE(outlet->objectName(), QString::fromLatin1(name));
    }
    // The number fields are of their classes.
    QVERIFY(Outlet<NumberField>("widthTextField") && Outlet<NumberField>("heightTextField"));
    QVERIFY(Outlet<PageCountNumberField>("pageRangeStartTextFieldOutlet"));
    QVERIFY(Outlet<PageCountNumberField>("pageRangeEndTextFieldOutlet"));
    QVERIFY(Outlet<ResolutionComboBox>("imageResolutionPopUpOutlet"));
    QVERIFY(Outlet<ProgressHUDView>("addSpinView"));
    // The output types carry their codes 1 to 23.
    auto* types = Outlet<QComboBox>("destinationImageTypePopUpOutlet");
    // 23 entries and every tag from 1 to 23 found means each entry carries a distinct tag and no
    // other tag is present.
    QCOMPARE(types->count(), 23);
    for (int tag = 1; tag <= 23; ++tag) QVERIFY(popup::IndexOfTag(types, tag) >= 0);
    QCOMPARE(popup::SelectedTag(types), 4);
}

void MainWindowTest::startUpTitlesAndStates() {
    // Titles are compared with the localized string lookup rather than literals, so the test
    // follows the string table; the page labels below are fixed English texts.
    QCOMPARE(delegate_->window()->windowTitle(), platform::LocalizedString("ProAppTitle"));
    QCOMPARE(Item("aboutMenuItemOutlet")->text(), platform::LocalizedString("ProAboutMenuTitle"));
    QCOMPARE(Item("hideMenuItemOutlet")->text(), platform::LocalizedString("ProHideMenuTitle"));
    QCOMPARE(Item("quitMenuItemOutlet")->text(), platform::LocalizedString("ProQuitMenuTitle"));
    QCOMPARE(Item("helpMenuItemOutlet")->text(), platform::LocalizedString("ProHelpMenuTitle"));
    QVERIFY(!Outlet<QWidget>("textFormatTypeOutlet")->isVisible());
    QVERIFY(Outlet<QWidget>("pageFromStaticTextOutlet")->isVisible());
    QCOMPARE(Outlet<QLabel>("pageFromStaticTextOutlet")->text(), QStringLiteral("From:"));
    QCOMPARE(Outlet<QLabel>("pageToStaticTextOutlet")->text(), QStringLiteral("To:"));
    QCOMPARE(Outlet<QLabel>("destinationImageTypeEditFieldOutlet")->text(), QStringLiteral("Format Type:"));
    QCOMPARE(popup::SelectedTag(Outlet<QComboBox>("sizeFormatTypePopupButton")), 6);
    // The page fields show their steppers' values; the page-range controls start disabled.
    for (const char* pair : {"Start", "End"}) {
        auto* field = Outlet<PageCountNumberField>(qPrintable(QStringLiteral("pageRange%1TextFieldOutlet").arg(QLatin1String(pair))));
        auto* stepper = Outlet<Stepper>(qPrintable(QStringLiteral("pageRange%1StepperOutlet").arg(QLatin1String(pair))));
        // The field shows the stepper's value as a plain decimal, e.g. a stepper at 1 gives "1".
        QCOMPARE(field->text(), QString::number(stepper->value()));
        QVERIFY(!field->isEnabled());
        QVERIFY(!stepper->isEnabled());
    }
    QVERIFY(!Outlet<QWidget>("pageFromStaticTextOutlet")->isEnabled());
    QVERIFY(!Outlet<QWidget>("pageToStaticTextOutlet")->isEnabled());
    QVERIFY(!delegate_->isWatching());
    QVERIFY(!delegate_->isMainWindowClosing());
    // The menus carry their titles.
    QStringList menus;
    for (QAction* menu : delegate_->window()->menuBar()->actions()) menus << menu->text();
    QCOMPARE(menus.size(), 4);
    QVERIFY(!menus.contains(QString()));
}

void MainWindowTest::startUpLayout() {
    using geometry::Frame;
    auto* settings = Outlet<QWidget>("conversionSettingsViewOutlet");
    auto* range = Outlet<QWidget>("pageRangeViewOutlet");
    auto* dimensions = Outlet<QWidget>("imageDimentionsViewOutlet");
    QCOMPARE(range->parentWidget(), settings);
    QCOMPARE(dimensions->parentWidget(), settings);
    // The range view's rectangle starts at x 708, so with the dimensions view ending at 700 the
    // two are 8 pixels apart.
    QCOMPARE(Frame(range), QRect(708, 0, 150, 94));
    // The dimensions view ends at x 700 and a menu is at least as wide as its frame; either
    // grows as far as its texts need (textsFitTheirControls), the view to the left.
    QCOMPARE(Frame(dimensions).y(), 39);
    QVERIFY(Frame(dimensions).x() <= 460);
    // The right edge is fixed and the left edge may move: if the view starts at x 440, its width
    // must be 260 so that 440 + 260 = 700.
    QCOMPARE(Frame(dimensions).x() + dimensions->width(), 460 + 240);
    QVERIFY(Outlet<QWidget>("pageRangeTypePopUpButtonOutlet")->width() >= 63);
    QVERIFY(Outlet<QWidget>("sizeFormatTypePopupButton")->width() >= 82);
    const std::pair<const char*, QPoint> origins[] = {
        {"pageRangeStartTextFieldOutlet", {58, 40}}, {"pageRangeStartStepperOutlet", {105, 37}},
        {"pageRangeEndTextFieldOutlet", {58, 10}},   {"pageRangeEndStepperOutlet", {105, 7}},
        {"pageFromStaticTextOutlet", {15, 45}},      {"pageToStaticTextOutlet", {32, 15}},
        {"resolutionStaticText", {445, 11}},         {"imageResolutionPopUpOutlet", {523, 7}},
        {"resolutionDpiStaticText", {597, 11}},
    };
    // Each pair names a control and the top-left corner geometry::Frame must report for it.
    for (const auto& [name, origin] : origins) QCOMPARE(Frame(Outlet<QWidget>(name)).topLeft(), origin);
    const std::pair<const char*, int> xs[] = {
        {"destinationImageTypeEditFieldOutlet", 60}, {"destinationImageTypePopUpOutlet", 149},
        {"colorModelEditFieldOutlet", 60},           {"colorModelPopUpOutlet", 149},
        {"imageCompressionQuaityLabelOutlet", 17},   {"imageCompressionQuaitySliderOutlet", 149},
        {"imageCompressionLeastQuaityEditFieldOutlet", 149},
    };
    // x() is measured in the parent view, so these check alignment inside each view: labels at 60,
    // and pop-ups and slider lined up at 149.
    for (const auto& [name, x] : xs) QCOMPARE(Outlet<QWidget>(name)->x(), x);
    // Every control lies inside its view, and none overlaps another (the lines of the lock's
    // bracket meet on purpose).
    for (QWidget* view : std::initializer_list<QWidget*>{settings, range, dimensions}) {
        QList<QWidget*> children;
        for (QObject* child : view->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisibleTo(view)) children << w;
        for (QWidget* w : children) {
            // view->rect() and a child's geometry are both in the view's coordinates, so
            // containment compares like with like.
            QVERIFY2(view->rect().contains(w->geometry()), qPrintable(w->objectName()));
            // Each pair is checked in both orders. Only two lockLinesBox widgets together are
            // exempt; a lock line overlapping any other control still fails.
            for (QWidget* other : children)
                if (other != w && !(w->objectName().startsWith(QLatin1String("lockLinesBox")) &&
                                    other->objectName().startsWith(QLatin1String("lockLinesBox"))))
                    QVERIFY2(!w->geometry().intersects(other->geometry()),
                             qPrintable(w->objectName() + QLatin1String(" / ") + other->objectName()));
        }
    }
}

// Every label, button and pop-up menu shows its whole text in the default font: its frame is at
// least as large as its size hint. In the main window, both panes of the preference sheet and
// the progress sheet.
void MainWindowTest::textsFitTheirControls() {
    // Failures are collected instead of verified one by one, so a single run names every clipped
    // control rather than stopping at the first.
    QStringList clipped;
    const auto check = [&clipped](QWidget* window) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // Controls hidden relative to the checked window are skipped, so only the pane
            // currently shown counts.
            if (!w->isVisibleTo(window)) continue;
            const auto* label = qobject_cast<QLabel*>(w);
            const auto* button = qobject_cast<QAbstractButton*>(w);
            // Word-wrapped labels are left out because they can show their text narrower than
            // their one-line size hint. Combo boxes are always checked, since their hint comes
            // from their items, not from a text property.
            const bool texted = (label && !label->text().isEmpty() && !label->wordWrap()) ||
                                (button && !button->text().isEmpty()) || qobject_cast<QComboBox*>(w);
            if (!texted) continue;
            const QSize hint = w->sizeHint();
            // A too-small control is reported as, for example, "exportButton: 80 x 24 for 96 x
            // 24": the actual size first, then the hint.
            if (w->width() < hint.width() || w->height() < hint.height())
                clipped << QStringLiteral("%1: %2 x %3 for %4 x %5")
                               .arg(w->objectName())
                               .arg(w->width())
                               .arg(w->height())
                               .arg(hint.width())
                               .arg(hint.height());
        }
    };
    check(delegate_->window());
    settings::PreferenceSheet* preferences = delegate_->preferenceSheet();
    // Each menu item brings up its own pane of the same sheet, so the sheet is checked twice, once
    // per pane. The Done button closes it before the progress sheet opens.
    Item("generalSettingMenuItemOutlet")->trigger();
    check(preferences);
    Item("watchFolderOptionMenuItemOutlet")->trigger();
    check(preferences);
    preferences->doneButton()->click();
    ProgressSheet* sheet = delegate_->progressSheet();
    // The progress sheet is shown with fresh counters and the run-started status so its texts are
    // those of a running conversion; it is ended afterwards so it does not stay open.
    sheet->BeginProgressSheet(std::make_shared<ProgressCounters>());
    sheet->ChangeProgressStatus(ProgressSheet::kStatusRunStarted);
    check(sheet);
    sheet->EndProgressSheet();
    // One verify at the end reports all clipped controls, joined by semicolons.
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1String("; "))));
}

void MainWindowTest::toolbarHasImages() {
    // Each toolbar button must carry an icon; its name is the failure message.
    for (const char* name : {"addToolbarItem", "removeToolbarItem", "removeAllToolbarItem", "exportToolbarItem",
                             "exportAllToolbarItem", "ratingToolbarItem", "helpToolbarItem"})
        QVERIFY2(!Outlet<QToolButton>(name)->icon().isNull(), name);
    QVERIFY(!Outlet<QPushButton>("exportButton")->icon().isNull());
    QVERIFY(!Outlet<QPushButton>("exportAllButton")->icon().isNull());
    // The menu items do not show the toolbar's images.
    QVERIFY(!Item("exportMenuItem")->isIconVisibleInMenu());

    // The images are templates: drawn in the window's button text colour, again when it changes.
    const auto inkOf = [this](const char* button) {
        const QImage image = Outlet<QToolButton>(button)->icon().pixmap(32, 32).toImage();
        QColor darkest = Qt::white;
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() > most) {
                    most = c.alpha();
                    darkest = c;
                }
        return darkest;
    };
    // The palette is changed after the window is built, so a matching ink of 220, 0 at full alpha
    // shows the icon was redrawn in the new button text colour.
    QPalette red = delegate_->window()->palette();
    red.setColor(QPalette::ButtonText, QColor(220, 0, 0));
    delegate_->window()->setPalette(red);
    const QColor ink = inkOf("addToolbarItem");
    QCOMPARE(ink.red(), 220);
    QCOMPARE(ink.green(), 0);
    QCOMPARE(ink.alpha(), 255);
}

// Each row gives a list size, a busy code, a selected-row count and the four expected flags.
void MainWindowTest::enabledStateTable_data() {
    QTest::addColumn<int>("listSize");
    QTest::addColumn<int>("busyCode");
    QTest::addColumn<int>("selected");
    QTest::addColumn<EnabledState>("expected");
    // The flags are in the order add, convert, remove, reveal.
    const auto state = [](bool add, bool convert, bool remove, bool reveal) {
        return EnabledState{add, convert, remove, reveal};
    };
    // kNotSwitched rows never call the busy switch, so they test the window as started; the idle
    // code must give the same states. Reveal needs exactly one selected row: one of three rows
    // selected turns it on, two or three selected turn it off.
    for (int code : {kNotSwitched, kIdleCode}) {
        const char* c = code == kIdleCode ? "idle" : "not switched";
        QTest::addRow("empty, %s", c) << 0 << code << 0 << state(true, false, false, false);
        QTest::addRow("one row, none selected, %s", c) << 1 << code << 0 << state(true, true, true, false);
        QTest::addRow("one row selected, %s", c) << 1 << code << 1 << state(true, true, true, true);
        QTest::addRow("three rows, one selected, %s", c) << 3 << code << 1 << state(true, true, true, true);
        QTest::addRow("three rows, two selected, %s", c) << 3 << code << 2 << state(true, true, true, false);
        QTest::addRow("three rows, all selected, %s", c) << 3 << code << 3 << state(true, true, true, false);
    }
    // Every other code tried here turns all four flags off, whatever the list. Rows with more
    // selected than present are skipped: sizes 0, 1 and 3 allow 1, 2 and 3 selection counts, six
    // rows per code and thirty in all.
    for (int code : {kBusyCode, 2, 3, 4, -1}) {
        for (int size : {0, 1, 3})
            for (int selected : {0, 1, 2})
                if (selected <= size)
                    QTest::addRow("busy %d, %d rows, %d selected", code, size, selected)
                        << size << code << selected << state(false, false, false, false);
    }
}

void MainWindowTest::enabledStateTable() {
    QFETCH(int, listSize);
    QFETCH(int, busyCode);
    QFETCH(int, selected);
    QFETCH(EnabledState, expected);
    // The pure function is checked first, then the window, which must reach the same answer.
    const EnabledState got = ComputeEnabledState(listSize, busyCode, selected);
    QCOMPARE(got.add, expected.add);
    QCOMPARE(got.convert, expected.convert);
    QCOMPARE(got.remove, expected.remove);
    QCOMPARE(got.reveal, expected.reveal);

    // The window carries the same state to every item, button and toolbar button.
    UseList(listSize);
    QList<int> rows;
    for (int i = 0; i < selected; ++i) rows << i;
    auto* table = Outlet<QTableView>("imageListTable");
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Not-switched rows leave the window in its start-up state.
    if (busyCode != kNotSwitched) delegate_->SetEnableDisableControlWhileConversion(busyCode);
    // Each menu item and its context-menu twin share a flag, and select-all follows remove. About,
    // quit, help and preferences stay enabled even while busy.
    const std::pair<const char*, bool> items[] = {
        {"addImageMenuItem", expected.add},         {"addImageContextMenuItem", expected.add},
        {"exportMenuItem", expected.convert},       {"exportAllMenuItem", expected.convert},
        {"exportContextMenuItem", expected.convert}, {"exportAllContextMenuItem", expected.convert},
        {"selectAllMenuItem", expected.remove},     {"removeMenuItem", expected.remove},
        {"removeAllMenuItem", expected.remove},     {"selectAllContextMenuItem", expected.remove},
        {"removeContextMenuItem", expected.remove}, {"removeAllContextMenuItem", expected.remove},
        {"revealInFinderContextMenuItem", expected.reveal},
        {"aboutMenuItemOutlet", true},              {"quitMenuItemOutlet", true},
        {"helpMenuItemOutlet", true},               {"preferencesMenuItemOutlet", true},
    };
    for (const auto& [name, enabled] : items) {
        QCOMPARE(Item(name)->isEnabled(), enabled);
        // The action's enabled property and validateMenuItem's answer must agree for each item.
        QCOMPARE(delegate_->validateMenuItem(Item(name)), enabled);
    }
    // The toolbar buttons and both export push buttons follow the same flags; rating and help are
    // always enabled.
    const std::pair<const char*, bool> buttons[] = {
        {"addToolbarItem", expected.add},          {"exportToolbarItem", expected.convert},
        {"exportAllToolbarItem", expected.convert}, {"removeToolbarItem", expected.remove},
        {"removeAllToolbarItem", expected.remove}, {"exportButton", expected.convert},
        {"exportAllButton", expected.convert},     {"ratingToolbarItem", true},
        {"helpToolbarItem", true},
    };
    for (const auto& [name, enabled] : buttons) QCOMPARE(Outlet<QWidget>(name)->isEnabled(), enabled);
}

void MainWindowTest::enabledStatesFollowTheList() {
    // Start: an empty list. Add stays; everything that needs a file is off.
    QVERIFY(Item("addImageMenuItem")->isEnabled());
    QVERIFY(!Item("exportMenuItem")->isEnabled());
    QVERIFY(!Item("selectAllMenuItem")->isEnabled());
    QVERIFY(!Outlet<QWidget>("removeToolbarItem")->isEnabled());

    // Rows are appended to the model with no further call into the window, so the commands must
    // follow the model's own row signals.
    QStandardItemModel* list = UseList(0);
    list->appendRow(new QStandardItem(QStringLiteral("/a.pdf")));
    QVERIFY(Item("exportMenuItem")->isEnabled());
    QVERIFY(Outlet<QWidget>("exportButton")->isEnabled());
    QVERIFY(!Item("revealInFinderContextMenuItem")->isEnabled());
    list->appendRow(new QStandardItem(QStringLiteral("/b.pdf")));
    // One selected row out of two turns reveal on; selecting both turns it off.
    Select({1});
    QVERIFY(Item("revealInFinderContextMenuItem")->isEnabled());
    Select({0, 1});
    QVERIFY(!Item("revealInFinderContextMenuItem")->isEnabled());
    // Removing every row turns the list commands off again.
    list->removeRows(0, 2);
    QVERIFY(!Item("exportAllMenuItem")->isEnabled());
    QVERIFY(!Outlet<QWidget>("removeAllToolbarItem")->isEnabled());
    QVERIFY(!Item("revealInFinderContextMenuItem")->isEnabled());
    // Back to the window's own empty list.
    delegate_->SetFileListModel(nullptr);
    QCOMPARE(delegate_->listSize(), 0);
    QCOMPARE(Outlet<QTableView>("imageListTable")->model()->columnCount(), 5);
}

void MainWindowTest::busySwitch() {
    UseList(2);
    Select({0});
    auto* fileLine = Outlet<QLabel>("conversionFileNumberStaticText");
    auto* pageLine = Outlet<QLabel>("conversionPageNumberStaticText");
    auto* fileBar = Outlet<QProgressBar>("conversionProgressIndicator");
    auto* pageBar = Outlet<QProgressBar>("pageProcessingProgressIndicator");
    // The progress texts and bars are seeded with values so the switch to busy visibly clears them
    // to empty text and zero.
    fileLine->setText(QStringLiteral("old"));
    pageLine->setText(QStringLiteral("old"));
    fileBar->setRange(0, 10);
    fileBar->setValue(7);
    pageBar->setRange(0, 10);
    pageBar->setValue(3);

    delegate_->SetEnableDisableControlWhileConversion(kBusyCode);
    QCOMPARE(fileLine->text(), QString());
    QCOMPARE(pageLine->text(), QString());
    QCOMPARE(fileBar->value(), 0);
    QCOMPARE(pageBar->value(), 0);
    QVERIFY(!Item("addImageMenuItem")->isEnabled());
    QVERIFY(!Outlet<QWidget>("addToolbarItem")->isEnabled());
    QVERIFY(!Item("removeMenuItem")->isEnabled());
    QVERIFY(!Item("exportMenuItem")->isEnabled());
    // The list changing while busy does not bring the commands back.
    list_->appendRow(new QStandardItem(QStringLiteral("/c.pdf")));
    delegate_->ResetUIControls();
    QVERIFY(!Item("exportMenuItem")->isEnabled());

    // Going idle again with three rows and row 0 still selected brings back every command, reveal
    // included.
    delegate_->SetEnableDisableControlWhileConversion(kIdleCode);
    QVERIFY(Item("addImageMenuItem")->isEnabled());
    QVERIFY(Item("removeMenuItem")->isEnabled());
    QVERIFY(Item("exportMenuItem")->isEnabled());
    QVERIFY(Item("revealInFinderContextMenuItem")->isEnabled());

    // Idle after adding nothing to an empty list: Convert is not offered for the empty list.
    UseList(0);
    delegate_->SetEnableDisableControlWhileConversion(kBusyCode);
    delegate_->SetEnableDisableControlWhileConversion(kIdleCode);
    QVERIFY(!Item("exportMenuItem")->isEnabled());
    QVERIFY(!Outlet<QWidget>("exportToolbarItem")->isEnabled());
    QVERIFY(Item("addImageMenuItem")->isEnabled());
}

void MainWindowTest::quitWithoutWatchingAsksNothing() {
    // The driver counts the alerts shown while it exists; none may appear here.
    AlertDriver driver;
    // Not watching, the termination request is answered with 1 directly, without an alert.
    QCOMPARE(delegate_->applicationShouldTerminate(), 1);
    QSignalSpy approved(delegate_.get(), &AppDelegate::terminationApproved);
    Item("quitMenuItemOutlet")->trigger();
    QCOMPARE(approved.count(), 1);
    QCOMPARE(driver.count(), 0);
}

void MainWindowTest::quitWhileWatching_data() {
    // The button column names the alert button the driver presses; reply is both the expected
    // answer and the expected number of approvals. Escape counts as No.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("reply");
    QTest::newRow("Quit") << "defaultButton" << 1;
    QTest::newRow("No") << "alterButton" << 0;
    QTest::newRow("Escape") << "escape" << 0;
}

void MainWindowTest::quitWhileWatching() {
    QFETCH(QString, button);
    QFETCH(int, reply);
    delegate_->setWatching(true);
    AlertDriver driver(button);
    QSignalSpy approved(delegate_.get(), &AppDelegate::terminationApproved);
    // Quitting while watching asks once, with the localized quit title and message.
    Item("quitMenuItemOutlet")->trigger();
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.titles().first(), platform::LocalizedString("QuitOnCloseTitle"));
    QCOMPARE(driver.messages().first(), platform::LocalizedString("QuitOnCloseMessage"));
    QCOMPARE(approved.count(), reply);
    // A direct termination request asks again and gets the same button, so the driver ends with
    // two alerts.
    QCOMPARE(delegate_->applicationShouldTerminate(), reply);
    QCOMPARE(driver.count(), 2);
}

void MainWindowTest::closeWhileWatching() {
    delegate_->setWatching(true);
    AlertDriver driver(QStringLiteral("alterButton"));
    QSignalSpy approved(delegate_.get(), &AppDelegate::terminationApproved);
    // No: the window stays and nothing quits.
    QVERIFY(!delegate_->window()->close());
    QVERIFY(delegate_->window()->isVisible());
    QCOMPARE(driver.count(), 1);
    QVERIFY(!delegate_->isMainWindowClosing());
    QCOMPARE(approved.count(), 0);

    // Quit: the window closes and the application quits without asking again.
    driver.setButton(QStringLiteral("defaultButton"));
    // After the close is accepted, the closing flag lets the later termination request answer 1
    // without a third alert.
    QVERIFY(delegate_->window()->close());
    QCOMPARE(driver.count(), 2);
    QVERIFY(delegate_->isMainWindowClosing());
    QCOMPARE(approved.count(), 1);
    QCOMPARE(delegate_->applicationShouldTerminate(), 1);
    QCOMPARE(driver.count(), 2);
}

void MainWindowTest::closeWindowQuits() {
    // Not watching, the close item hides the window and approves termination with no alert, and
    // the application ends after its last window closes.
    AlertDriver driver;
    QSignalSpy approved(delegate_.get(), &AppDelegate::terminationApproved);
    Item("closeWindowMenuItem")->trigger();
    QVERIFY(!delegate_->window()->isVisible());
    QCOMPARE(approved.count(), 1);
    QCOMPARE(driver.count(), 0);
    QVERIFY(delegate_->applicationShouldTerminateAfterLastWindowClosed());
}

void MainWindowTest::helpCommands() {
    UrlCatcher catcher;
    // setUrlHandler routes every openUrl call for these schemes to the catcher's open slot instead
    // of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    Item("contactSupportMenuItem")->trigger();
    Item("helpMenuItemOutlet")->trigger();
    Outlet<QToolButton>("helpToolbarItem")->click();
    // The handlers are removed before any comparison, since a failing QCOMPARE leaves the test
    // early and would keep them installed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // The three commands open, in order, the support page over https, the manual as a local file
    // from the help menu, and the same file from the toolbar button.
    QCOMPARE(catcher.opened.size(), 3);
    QCOMPARE(catcher.opened.at(0), AppDelegate::SupportPageUrl());
    QCOMPARE(catcher.opened.at(0).scheme(), QStringLiteral("https"));
    const QUrl manual = catcher.opened.at(1);
    QVERIFY(manual.isLocalFile());
    QCOMPARE(QFileInfo(manual.toLocalFile()).fileName(), QStringLiteral("Vellipse User Manual.pdf"));
    QVERIFY(QFileInfo::exists(manual.toLocalFile()));
    QCOMPARE(catcher.opened.at(2), manual);

    // Without the manual installed, nothing is opened.
    const auto installed = platform::ResourceDirectory();
    platform::SetResourceDirectory(QDir::tempPath().toStdString() + "/vellipse-no-resources-here");
    UrlCatcher none;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &none, "open");
    delegate_->UserManualHelpAction();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    platform::SetResourceDirectory({});
    QCOMPARE(none.opened.size(), 0);
    QCOMPARE(platform::ResourceDirectory(), installed);
}

void MainWindowTest::aboutBoxAndHide() {
    // These are filled in by the timer below while the box is showing.
    QString title, text, informative;
    bool icon = false;
    QTimer poll;
    poll.setInterval(5);
    // The timer fires inside any event loop the box runs, so it reads and accepts the about box
    // before trigger returns. Only a visible message box named aboutBox is touched.
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("aboutBox")) continue;
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            icon = !box->iconPixmap().isNull();
            box->accept();
        }
    });
    poll.start();
    // The version is set before triggering, so the informative text must be built from this value
    // at the moment the box opens.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    Item("aboutMenuItemOutlet")->trigger();
    QCOMPARE(title, platform::LocalizedString("ProAboutMenuTitle"));
    QCOMPARE(text, platform::LocalizedString("ProAppTitle"));
    QCOMPARE(informative, platform::LocalizedFormat("AboutText", QStringLiteral("9.8.7")));
    QVERIFY(informative.contains(QLatin1String("9.8.7")));
    QVERIFY(icon);

    // Hide minimizes the main window.
    Item("hideMenuItemOutlet")->trigger();
    QVERIFY(delegate_->window()->windowState() & Qt::WindowMinimized);
}

void MainWindowTest::windowNarrowsAndHasNoStatusStrip() {
    QMainWindow* window = delegate_->window();
    auto* settingsView = Outlet<QWidget>("conversionSettingsViewOutlet");
    auto* scroller = Outlet<QScrollArea>("conversionSettingsScrollArea");
    QVERIFY(scroller);
    // The scroll area's height at the default width, before narrowing.
    const int wideHeight = scroller->height();
    // No status strip: the window's contents reach its bottom edge.
    QVERIFY(!window->findChild<QStatusBar*>());
    // QRect::bottom() is y + height - 1, so a window 620 high needs its central widget to end at
    // 619.
    QCOMPARE(window->centralWidget()->geometry().bottom(), window->height() - 1);

    // Narrower than the settings: the window takes the width, the settings scroll sideways and
    // stay whole, the tab growing by the scroll bar.
    QVERIFY(window->minimumSizeHint().width() < 760);
    window->resize(760, 620);
    // The resize may take effect only after the window system answers, so the width is polled.
    QTRY_COMPARE(window->width(), 760);
    QTRY_VERIFY(scroller->horizontalScrollBar()->isVisible());
    QVERIFY(scroller->horizontalScrollBar()->maximum() > 0);
    // The viewport must be at least as tall as the settings view, so nothing is cut off vertically
    // while the horizontal bar is shown.
    QVERIFY(scroller->viewport()->height() >= settingsView->height());
    QVERIFY(scroller->height() > wideHeight);
    // After scrolling fully right, the settings' bottom-right corner, mapped into the viewport,
    // must lie inside it, so the whole view can be reached.
    scroller->horizontalScrollBar()->setValue(scroller->horizontalScrollBar()->maximum());
    const QRect shown = QRect(settingsView->mapTo(scroller->viewport(), QPoint(0, 0)), settingsView->size());
    QVERIFY(scroller->viewport()->rect().contains(QPoint(shown.right(), shown.bottom())));
    QCOMPARE(window->centralWidget()->geometry().bottom(), window->height() - 1);

    // Wide again: no scroll bar, the tab at its height.
    window->resize(1000, 620);
    QTRY_VERIFY(!scroller->horizontalScrollBar()->isVisible());
    QTRY_COMPARE(scroller->height(), wideHeight);
}

void MainWindowTest::sheetsAndAlertsHaveNoMaximiseButton() {
    // Dialogs with a title and a close button, as window managers show dialogs.
    auto noMaximise = [](QWidget* dialog) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        return (flags & Qt::WindowType_Mask) == Qt::Dialog && (flags & Qt::CustomizeWindowHint) &&
               !(flags & Qt::WindowMaximizeButtonHint) && !(flags & Qt::WindowMinimizeButtonHint) &&
               (flags & Qt::WindowCloseButtonHint) && (flags & Qt::WindowTitleHint);
    };
    QVERIFY(noMaximise(delegate_->progressSheet()));
    bool alertChecked = false;
    AlertDriver driver;
    // The alert is checked from the driver's show hook, while it is on screen.
    driver.setOnShow([&](AlertDialog* alert) { alertChecked = noMaximise(alert); });
    ShowAlertSheet(QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("OK"), {}, {}, delegate_->window());
    QCOMPARE(driver.count(), 1);
    QVERIFY(alertChecked);
}

void MainWindowTest::engineReportsReachTheMainThread() {
    // Page reports posted by a worker run on the main thread, without the worker waiting.
    std::atomic<bool> ran{false};
    QThread* ranOn = nullptr;
    // The worker is joined before the posted closure can run, so posting must not wait for it.
    // QTRY_VERIFY spins the event loop until the closure has run, and it must have run on the
    // application thread.
    std::thread worker([&] {
        platform::PostToMainQueue([&] {
            ranOn = QThread::currentThread();
            ran = true;
        });
    });
    worker.join();
    QTRY_VERIFY(ran.load());
    QCOMPARE(ranOn, qApp->thread());

    // Without the application's delegate the reports go to the layer's own queue.
    delegate_.reset();
    ran = false;
    platform::PostToMainQueue([&] {
        ranOn = QThread::currentThread();
        ran = true;
    });
    platform::DrainDefaultMainQueue();
    QVERIFY(ran.load());
    QVERIFY(ranOn != qApp->thread());
}

void MainWindowTest::userManualIsAPdf() {
    // The manual resource must exist, open as a PDF, be unencrypted and have at least three pages.
    const auto path = platform::ResourcePath(AppDelegate::UserManualResourceName().toStdString());
    QVERIFY(!path.empty());
    auto manual = platform::PdfDocument::Open(path);
    QVERIFY(manual);
    QVERIFY(!manual->IsEncrypted());
    QVERIFY(manual->PageCount() >= 3);
    const auto page = manual->PageGeometry(0);
    QVERIFY(page);
    // A4 portrait.
    QVERIFY(std::abs(page->mediaBox.width() - 595.3f) < 1.5f);
    QVERIFY(std::abs(page->mediaBox.height() - 841.9f) < 1.5f);
}

void MainWindowTest::userManualSaysWhatTheProgramDoes() {
    // The manual's text as poppler reads it, words one space apart.
    const auto path = platform::ResourcePath(AppDelegate::UserManualResourceName().toStdString());
    QVERIFY(!path.empty());
    QProcess reader;
    // With "-" as its output, pdftotext writes the text to standard output; the reader waits up to
    // 30 seconds.
    reader.start(QStringLiteral("pdftotext"), {QFile::decodeName(path.c_str()), QStringLiteral("-")});
    QVERIFY(reader.waitForFinished(30000));
    // simplified() joins whitespace runs into single spaces, so a phrase broken across lines in
    // the PDF still matches.
    QString text = QString::fromUtf8(reader.readAllStandardOutput()).simplified();
    // The fi and fl ligature characters are spelled out, so words such as "file" match the
    // searched phrases.
    text.replace(QChar(0xFB01), QLatin1String("fi")).replace(QChar(0xFB02), QLatin1String("fl"));
    QVERIFY(text.size() > 2000);
    // The password sheet as it is: its buttons and its check box.
    for (const char* key : {"OkButtonString", "PasswordSkipButtonTitle", "CancelTitle", "PasswordApplyToAllTitle"})
        QVERIFY2(text.contains(platform::LocalizedString(key)), key);
    QVERIFY(!text.contains(QLatin1String("Use this password for the other protected files")));
    // Cancel: the unfinished file's folder goes with the images written so far.
    QVERIFY(!text.contains(QLatin1String("stop after the current page")));
    QVERIFY(text.contains(QLatin1String("the unfinished file's folder is removed together with the images already written")));
    // Where rows can be dragged: folder windows of file managers that speak direct save.
    QVERIFY(text.contains(QLatin1String("X direct-save protocol")));
    QVERIFY(!text.contains(QLatin1String("drag files from the list to a folder in your file manager")));
}

void MainWindowTest::windowSeesCorrectedText() {
    auto* width = Outlet<NumberField>("widthTextField");
    QStringList seen;
    // Every change the field reports is recorded, including ones where the text stays the same.
    connect(width, &ValidatedNumberField::textDidChange, width, [&](const QString& text) { seen << text; });
    width->setFocus();
    QTest::keyClicks(width, QStringLiteral("8.5in"));
    QCOMPARE(width->text(), QStringLiteral("8.5"));
    // Typing "8.5in" is five keys: the digits and point give "8", "8." and "8.5"; each rejected
    // letter still reports "8.5", so the field ends with "8.5" and five signals.
    QCOMPARE(seen, (QStringList{"8", "8.", "8.5", "8.5", "8.5"}));

    auto* resolution = Outlet<ResolutionComboBox>("imageResolutionPopUpOutlet");
    resolution->lineEdit()->clear();
    // The resolution box rejects the unit letters the same way, e.g. "300dpi" leaves "300".
    QTest::keyClicks(resolution, QStringLiteral("300dpi"));
    QCOMPARE(resolution->currentText(), QStringLiteral("300"));
}

void MainWindowTest::renderWindow() {
    QStandardItemModel* list = UseList(0);
    // The second column has an empty header.
    list->setHorizontalHeaderLabels({platform::LocalizedString("IndexColumnTitle"), QString(),
                                     platform::LocalizedString("FilePathColumnTitle"),
                                     platform::LocalizedString("NumOfPagesColumnTitle"),
                                     platform::LocalizedString("SizeColumnTitle")});
    const char* const files[][3] = {{"/home/user/Documents/Annual report 2023.pdf", "48", "595 x 842"},
                                    {"/home/user/Documents/Brochure.pdf", "12", "612 x 792"},
                                    {"/home/user/Downloads/Invoice %2 <draft>.pdf", "1", "-"}};
    int index = 0;
    for (const auto& file : files) {
        // ++index numbers the rows 1, 2 and 3, in the first column.
        list->appendRow({new QStandardItem(QString::number(++index)), new QStandardItem(),
                         new QStandardItem(QString::fromUtf8(file[0])), new QStandardItem(QString::fromLatin1(file[1])),
                         new QStandardItem(QString::fromLatin1(file[2]))});
    }
    // The window is switched to its own list and back, the second time to a model that already has
    // its headers and rows.
    delegate_->SetFileListModel(nullptr);
    delegate_->SetFileListModel(list);
    Select({1});
    delegate_->window()->resize(980, 640);
    // Let the layout settle: the file column takes the room the others leave.
    auto* table = Outlet<QTableView>("imageListTable");
    // When the header's total length equals the viewport's width, the columns fill the table
    // exactly.
    QTRY_COMPARE(table->horizontalHeader()->length(), table->viewport()->width());

    // The screenshot folder comes from a compile-time definition; mkpath also creates missing
    // parents.
    const QString folder = QStringLiteral(VELLIPSE_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(folder));
    const QImage window = delegate_->window()->grab().toImage();
    QVERIFY(!window.isNull());
    QVERIFY(window.save(folder + QStringLiteral("/main-window.png")));

    // The same window while files are being added.
    auto* overlay = Outlet<ProgressHUDView>("addSpinView");
    // Busy state and the add spinner give the busy picture; both are undone so the quit question
    // below appears over the normal window.
    delegate_->SetEnableDisableControlWhileConversion(kBusyCode);
    overlay->StartAddSpinning();
    QVERIFY(delegate_->window()->grab().toImage().save(folder + QStringLiteral("/main-window-busy.png")));
    overlay->StopAddSpinning();
    delegate_->SetEnableDisableControlWhileConversion(kIdleCode);

    // The quit question, as shown.
    delegate_->setWatching(true);
    AlertDriver driver;
    // Pending events are processed before the grab, so the dialog is painted when captured; the
    // file check below confirms the hook ran.
    driver.setOnShow([&folder](AlertDialog* dialog) {
        QApplication::processEvents();
        dialog->grab().toImage().save(folder + QStringLiteral("/quit-question.png"));
    });
    QCOMPARE(delegate_->applicationShouldTerminate(), 1);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/quit-question.png")));
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
