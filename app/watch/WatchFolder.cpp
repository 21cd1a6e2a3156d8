/*
 * The watch pane's controller keeps three folder roles (source, destination, move-to), each with a
 * resolved path, its text field and its preference key. Choices come from a fresh folder panel or
 * a dropped box, and each is stored at once in the watch-folder preference file. Starting checks
 * the folders, snapshots the general preferences into a WatchSession, opens a Notifier on the
 * source and queues a first scan on the shared scan queue; events and settling timeouts queue
 * further scans. EnableDisableForWatching flips m_Watching, so it must run exactly once after each
 * start that succeeds and each stop. At launch StartAutoWatchFolder restores roles and option,
 * then resumes a watch stored as on.
 */
#include "watch/WatchFolder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include "CustomAlert.h"
#include "Common UI Code/OVXUtil.h"
#include "filelist/InputFiles.h"
#include "platform/LocalizedStrings.h"
#include "settings/PreferenceSheet.h"
#include "watch/DropBox.h"
#include "watch/Notifier.h"
#include "watch/WatchScanQueue.h"
#include "watch/WatchSettings.h"

namespace fs = std::filesystem;

namespace watch {

namespace {

QString Text(const char* key) { return platform::LocalizedString(key); }

// The stored folders can live on only from 10.7.3 on; before, they last until the program ends.
bool StoresFolders() { return CompareSystemVersion(10, 7, 3) >= 0; }

}  // namespace

WatchFolder::WatchFolder(WatchFolderDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    const settings::WatchFolderPaneWidgets& wf = deps_.sheet->watchFolder();
    // The array index is the Role, and the drop boxes below carry the same number as their box
    // type, which WatchFolderPathChangeAction turns back into a Role.
    folders_[kSource] = {std::nullopt, wf.watchFolderSourcePathTextField, key::kSourceURL};
    folders_[kDestination] = {std::nullopt, wf.watchFolderDestinationPathTextField, key::kDestinationURL};
    folders_[kMoveFiles] = {std::nullopt, wf.watchFolderMoveFilesPathTextField, key::kMoveDestinationURL};
    dropBoxes_ = {new DragAndDropCommonFolderController(wf.watchFolderSourcePathViewCntr, this, kSource),
                  new DragAndDropCommonFolderController(wf.watchFolderDestinationPathViewCntr, this, kDestination),
                  new DragAndDropCommonFolderController(wf.watchFolderMoveFilesPathViewCntr, this, kMoveFiles)};
    settlingTimer_.setSingleShot(true);
    // The timer is single-shot and its timeout scans only while a session is live, so a timeout
    // that fires after stopping does nothing.
    connect(&settlingTimer_, &QTimer::timeout, this, [this] {
        if (m_Watching && session_) directoryDidChange(ScanReason::Settling);
    });
    Connect();
}

WatchFolder::~WatchFolder() {
    if (session_) session_->Stop();
    // The notifier goes before the wait so no event batch queues a new scan meanwhile; the wait
    // keeps valid the `this` that every queued scan captured.
    iNotifier.reset();
    // The scan in hand finishes its file and that file's deletion or move.
    WatchScanQueue::Shared().WaitUntilIdle();
}

void WatchFolder::Connect() {
    const settings::WatchFolderPaneWidgets& wf = deps_.sheet->watchFolder();
    connect(wf.selectSourceWatchFolderButtonOutlet, &QPushButton::clicked, this, &WatchFolder::SelectWatchSourceFolder);
    connect(wf.selectDestinationWatchFolderButtonOutlet, &QPushButton::clicked, this,
            &WatchFolder::SelectWatchDestinationFolder);
    connect(wf.selectMoveFilesWatchFolderButtonOutlet, &QPushButton::clicked, this, &WatchFolder::SelectWatchMoveFilesFolder);
    connect(wf.openSourceWatchFolderButtonOutlet, &QPushButton::clicked, this, &WatchFolder::OpenWatchSourceFolder);
    connect(wf.openDestinationWatchFolderButtonOutlet, &QPushButton::clicked, this, &WatchFolder::OpenWatchDestinationFolder);
    connect(wf.openMoveFilesWatchFolderButtonOutlet, &QPushButton::clicked, this, &WatchFolder::OpenWatchMoveFilesFolder);
    QButtonGroup* matrix = wf.sourceFileDeletOrMoveMatrixGroup;
    // The clicked id is ignored and the group is passed as a non-null sender, so a click also
    // stores the option; StartAutoWatchFolder passes null to only restyle.
    connect(matrix, &QButtonGroup::idClicked, this, [this, matrix] { DoWatchFolderFilesManipulation(matrix); });
    QPushButton* watch = wf.watchButtonOutlet;
    connect(watch, &QPushButton::clicked, this, [this, watch] { DoFolderWatch(watch); });
}

// --- Set-up ---------------------------------------------------------------------------------

QFileDialog* WatchFolder::folderPanel() {
    if (panel_) return panel_;
    return NewFolderPanel();
}

QFileDialog* WatchFolder::NewFolderPanel() {
    // Each choice has a panel of its own: a panel used before would open with the last
    // choice's folder, typed name and history, whichever role it was for.
    if (panel_) delete panel_.data();
    panel_ = new QFileDialog(deps_.sheet);
    panel_->setObjectName(QStringLiteral("watchFolderPanel"));
    panel_->setOption(QFileDialog::DontUseNativeDialog, true);
    panel_->setOption(QFileDialog::ShowDirsOnly, true);
    panel_->setFileMode(QFileDialog::Directory);
    panel_->setAcceptMode(QFileDialog::AcceptOpen);
    panel_->setLabelText(QFileDialog::Accept, Text("OpenFileDialogButton"));
    panel_->setWindowModality(Qt::WindowModal);
    connect(panel_, &QDialog::finished, this, &WatchFolder::FolderPanelCompletionHandler);
    return panel_;
}

void WatchFolder::SelectFolder(Role role) {
    // A second Choose click while a panel shows is ignored: a new panel would delete the open one
    // and overwrite panelRole_.
    if (panel_ && panel_->isVisible()) return;
    QFileDialog* panel = NewFolderPanel();
    // One completion handler serves all roles, so it reads the role from here.
    panelRole_ = role;
    // It opens in the role's own folder (Choose as shown keeps it), else in the home folder.
    const std::optional<fs::path>& current = folders_[role].url;
    std::error_code error;
    // The error_code overload makes an unreachable stored folder fall back to the home folder
    // instead of throwing.
    panel->setDirectory(current && fs::is_directory(*current, error) ? FromFsPath(*current) : QDir::homePath());
    panel->setWindowTitle(Text(role == kDestination ? "OpenDestinationDialogTitle" : "OpenDialogTitle"));
    panel->open();
}

void WatchFolder::FolderPanelCompletionHandler(int result) {
    // panel_ can be null here if the dialog was destroyed before its result was handled.
    if (result != QDialog::Accepted || !panel_) return;
    const QStringList chosen = panel_->selectedFiles();
    if (chosen.isEmpty()) return;
    SetFolder(panelRole_, ToFsPath(chosen.front()));
}

void WatchFolder::WatchFolderPathChangeAction(const QString& path, std::int32_t boxType) {
    // A boxType outside 0 to 2 changes no folder but still re-evaluates the watch button; 1
    // becomes kDestination.
    if (boxType >= kSource && boxType <= kMoveFiles) SetFolder(static_cast<Role>(boxType), ToFsPath(path));
    EnableDisableWatchFolderControl();
}

void WatchFolder::SetFolder(Role role, const fs::path& chosen) {
    // Before 10.7.3 the folder is only kept in memory, made absolute and normalized: "a/../b" with
    // the working folder "/x" becomes "/x/b". Nothing is written, so it is lost at exit.
    if (!StoresFolders()) {
        Folder& f = folders_[role];
        f.url = fs::absolute(chosen).lexically_normal();
        f.field->setText(FromFsPath(*f.url));
        f.field->setToolTip(f.field->text());
    } else {
        // From 10.7.3 on the folder becomes stored data, is resolved back from that data so the
        // field shows where the data leads, and is written under the role's key.
        const settings::PreferenceData data = FolderData(chosen);
        SetFolderData(role, data);
        WriteWatchFolderPreferences(data, folders_[role].key);
    }
    EnableDisableWatchFolderControl();
}

void WatchFolder::SetFolderData(Role role, const settings::PreferenceData& data) {
    Folder& f = folders_[role];
    // Resetting first means a failed resolve leaves no earlier folder behind; since the button's
    // enabling looks only at field text, StartWatching then returns without an alert.
    f.url.reset();
    // A folder that no longer exists leaves the role unset; the field keeps what it showed.
    const std::optional<fs::path> resolved = ResolveFolderData(data);
    if (!resolved) return;
    f.url = resolved;
    f.field->setText(FromFsPath(*resolved));
    f.field->setToolTip(f.field->text());
}

void WatchFolder::WriteWatchFolderPreferences(const settings::PreferenceValue& value, const char* name) {
    // Read, change one key, write back: other stored keys survive, and a missing file starts empty
    // so only this key is written. Without a store nothing persists.
    if (!deps_.store) return;
    std::optional<settings::PreferenceDictionary> stored = deps_.store->Read(settings::kWatchFolderPreferenceFile);
    settings::PreferenceDictionary dictionary = stored ? std::move(*stored) : settings::PreferenceDictionary{};
    dictionary[name] = value;
    deps_.store->Write(dictionary, settings::kWatchFolderPreferenceFile);
}

int WatchFolder::afterConversionOption() const {
    const int option = deps_.sheet->watchFolder().sourceFileDeletOrMoveMatrixGroup->checkedId();
    // An unchecked group gives -1, which, like any id out of range, counts as kMoveToDestination.
    return option >= kDeleteSources && option <= kMoveToFolder ? option : kMoveToDestination;
}

void WatchFolder::EnableDisableWatchFolderControl() {
    const settings::WatchFolderPaneWidgets& wf = deps_.sheet->watchFolder();
    const int option = afterConversionOption();
    // The move field matters only for kMoveToFolder: with kDeleteSources and an empty move field
    // the button is still enabled.
    const bool enabled = !wf.watchFolderSourcePathTextField->text().isEmpty() &&
                         !wf.watchFolderDestinationPathTextField->text().isEmpty() &&
                         (option != kMoveToFolder || !wf.watchFolderMoveFilesPathTextField->text().isEmpty());
    wf.watchButtonOutlet->setEnabled(enabled);
}

void WatchFolder::DoWatchFolderFilesManipulation(QObject* sender) {
    const settings::WatchFolderPaneWidgets& wf = deps_.sheet->watchFolder();
    const int option = afterConversionOption();
    const bool moveFolder = option == kMoveToFolder;
    wf.selectMoveFilesWatchFolderButtonOutlet->setEnabled(moveFolder);
    wf.openMoveFilesWatchFolderButtonOutlet->setEnabled(moveFolder);
    QLineEdit* field = wf.watchFolderMoveFilesPathTextField;
    QPalette palette = field->palette();
    // The colour comes from the style's standard palette and goes into both Active and Inactive
    // groups, so the field looks dimmed while it stays editable; the text field itself is not
    // disabled here.
    const QColor text = field->style()->standardPalette().color(moveFolder ? QPalette::Active : QPalette::Disabled,
                                                                QPalette::Text);
    palette.setColor(QPalette::Active, QPalette::Text, text);
    palette.setColor(QPalette::Inactive, QPalette::Text, text);
    field->setPalette(palette);
    // With a null sender (restoring at launch) only the look changes; nothing is stored.
    if (!sender) return;
    EnableDisableWatchFolderControl();
    WriteWatchFolderPreferences(std::int64_t{option}, key::kMoveToDestinationOption);
}

void WatchFolder::OpenFolder(Role role) {
    // A role without a resolved folder opens nothing.
    if (const std::optional<fs::path>& url = folders_[role].url)
        QDesktopServices::openUrl(UrlFromFsPath(*url));
}

// --- Watching -------------------------------------------------------------------------------

void WatchFolder::DoFolderWatch(QObject*) {
    if (m_Watching)
        StopWatching();
    else
        StartWatching();
}

void WatchFolder::ShowWatchAlert(const char* name) {
    ShowAlertSheet(Text(name), QString(), Text("OkButtonString"), QString(), QString(), deps_.window);
}

void WatchFolder::StartWatching() {
    const std::optional<fs::path>& source = folders_[kSource].url;
    const std::optional<fs::path>& destination = folders_[kDestination].url;
    const std::optional<fs::path>& moveFolder = folders_[kMoveFiles].url;
    // A folder whose stored path no longer leads to it cannot be watched or written to.
    if (!source || !destination) return;
    // The folders themselves are compared, however they are spelt.
    if (IsSameFolder(*source, *destination)) {
        ShowWatchAlert("SourceWatchAndDestSameMsg");
        return;
    }
    const int option = afterConversionOption();
    if (option == kMoveToFolder) {
        if (!moveFolder) {
            ShowWatchAlert("MoveFoderNotSelectedMsg");
            return;
        }
        if (IsSameFolder(*moveFolder, *source)) {
            ShowWatchAlert("SourceWatchAndMoveSameMsg");
            return;
        }
    }

    // The settings as they stand now; later changes reach the next watch. Without a general
    // file they are what the sheet shows: its controls while it is up, else the built-in
    // defaults it would show (a watch resumed at launch).
    if (std::optional<settings::PreferenceDictionary> general =
            deps_.store ? deps_.store->Read(settings::kGeneralPreferenceFile) : std::nullopt)
        watchFolderPreferences = std::move(*general);
    else if (deps_.sheet->isVisible())
        deps_.sheet->GetPreferenceValue(&watchFolderPreferences);
    else
        watchFolderPreferences = settings::DefaultGeneralPreferences();

    // moveFolder is set only for kMoveToFolder, so other options leave it empty in the session.
    WatchSetup setup;
    setup.source = *source;
    setup.destination = *destination;
    if (option == kMoveToFolder) setup.moveFolder = moveFolder;
    setup.option = option;
    setup.preferences = watchFolderPreferences;
    auto session = std::make_shared<WatchSession>(std::move(setup), deps_.converter ? deps_.converter() : PdfConverter{},
                                                  settlingTime_);
    // The session holds this callback, so it keeps only a weak pointer to itself; the callback
    // posts to the main thread, where SettlingPending drops it if the session is gone or no longer
    // current.
    std::weak_ptr<WatchSession> weak = session;
    session->onSettlingPending = [this, weak](std::chrono::milliseconds delay) {
        QMetaObject::invokeMethod(
            this, [this, weak, delay] { SettlingPending(weak.lock(), delay); }, Qt::QueuedConnection);
    };

    // The events are listened to before the first scan, so nothing arrives unseen in between.
    std::unique_ptr<Notifier> notifier =
        Notifier::notifierWithCallback([this](const std::vector<NotifierEvent>& batch) { WatchFolderEvents(batch); }, *source);
    // Without an event source there is no watch.
    if (!notifier) return;
    // session_ and iNotifier are set only once the notifier exists, so a failed notifier leaves
    // nothing started and m_Watching false.
    session_ = std::move(session);
    iNotifier = std::move(notifier);
    iNotifier->startNotifier();
    // The first scan takes the files already in the source folder.
    directoryDidChange(ScanReason::Start);
    EnableDisableForWatching();
}

void WatchFolder::StopWatching() {
    // The notifier goes first so no further batch queues a scan, and the pending settling timeout
    // is dropped.
    iNotifier.reset();
    settlingTimer_.stop();
    // A scan in hand ends after its current file; the scans queued for this watch do nothing.
    if (session_) session_->Stop();
    // Queued scans hold their own shared_ptr, so the stopped session lives on until they have run.
    session_.reset();
    EnableDisableForWatching();
}

void WatchFolder::EnableDisableForWatching() {
    // This toggles rather than sets, which is why each start and stop calls it once.
    m_Watching = !m_Watching;
    const settings::WatchFolderPaneWidgets& wf = deps_.sheet->watchFolder();
    const bool editable = !m_Watching;
    for (QWidget* control : std::initializer_list<QWidget*>{
             wf.watchFolderSourcePathTextField, wf.selectSourceWatchFolderButtonOutlet,
             wf.watchFolderDestinationPathTextField, wf.selectDestinationWatchFolderButtonOutlet,
             wf.sourceFileDeletOrMoveMatrixOutlet})
        control->setEnabled(editable);
    // The move-folder controls are touched only for kMoveToFolder; otherwise they keep the state
    // DoWatchFolderFilesManipulation gave them.
    if (afterConversionOption() == kMoveToFolder) {
        wf.watchFolderMoveFilesPathTextField->setEnabled(editable);
        wf.selectMoveFilesWatchFolderButtonOutlet->setEnabled(editable);
    }
    wf.watchButtonOutlet->setText(Text(m_Watching ? "StopWatchingButtonTitle" : "StartWatchingButtonTitle"));
    wf.watchingSpinningProgressOutlet->setVisible(m_Watching);
    // The destructor writes nothing, so a watch on at quit stays stored as on and resumes.
    WriteWatchFolderPreferences(m_Watching, key::kIsWatching);
    if (deps_.watchingChanged) deps_.watchingChanged(m_Watching);
}

void WatchFolder::WatchFolderEvents(const std::vector<NotifierEvent>& batch) {
    // NoteEvents decides whether a batch warrants a scan.
    if (session_ && session_->NoteEvents(batch)) directoryDidChange(ScanReason::Event);
}

void WatchFolder::directoryDidChange(ScanReason reason) {
    // The copy keeps the session alive until its queued scan runs, even after StopWatching resets
    // session_.
    std::shared_ptr<WatchSession> session = session_;
    if (!session) return;
    // scanFinished is emitted for each queued scan, including scans of a stopped session.
    WatchScanQueue::Shared().Add([this, session, reason] {
        session->Scan(reason);
        // The watch folder outlives every scan it queued (its destructor waits for them).
        QMetaObject::invokeMethod(this, [this] { emit scanFinished(); }, Qt::QueuedConnection);
    });
}

void WatchFolder::SettlingPending(const std::shared_ptr<WatchSession>& session, std::chrono::milliseconds delay) {
    // Requests from a stopped or replaced session are ignored.
    if (!session || session != session_) return;
    // 10 ms are added so the scan comes after the settling delay, not at its edge: 500 ms becomes
    // 510. The timer restarts only when none is pending or the pending one is later: 200 ms with
    // 400 remaining starts it at 210, 800 ms with 400 remaining keeps it.
    const int ms = static_cast<int>(delay.count()) + 10;
    if (!settlingTimer_.isActive() || settlingTimer_.remainingTime() > ms) settlingTimer_.start(ms);
}

void WatchFolder::StartAutoWatchFolder() {
    std::optional<settings::PreferenceDictionary> stored =
        deps_.store ? deps_.store->Read(settings::kWatchFolderPreferenceFile) : std::nullopt;
    // At first launch there is no file: the defaults (move to destination, not watching) are
    // written and nothing is restored.
    if (!stored) {
        if (deps_.store)
            deps_.store->Write({{key::kMoveToDestinationOption, std::int64_t{kMoveToDestination}}, {key::kIsWatching, false}},
                               settings::kWatchFolderPreferenceFile);
        return;
    }
    // Only entries holding folder data restore a role; a missing key or another value type leaves
    // it unset.
    for (Role role : {kSource, kDestination, kMoveFiles}) {
        const auto found = stored->find(folders_[role].key);
        if (found == stored->end()) continue;
        if (const auto* data = std::get_if<settings::PreferenceData>(&found->second)) SetFolderData(role, *data);
    }
    const std::optional<std::int64_t> option = settings::IntegerPreference(*stored, key::kMoveToDestinationOption);
    // The option is restored only when in range and, for kMoveToFolder, when the move folder
    // resolved; otherwise the group keeps its current choice.
    if (option && *option >= kDeleteSources && *option <= kMoveToFolder &&
        (*option != kMoveToFolder || folders_[kMoveFiles].url)) {
        if (QAbstractButton* cell = deps_.sheet->watchFolder().sourceFileDeletOrMoveMatrixGroup->button(static_cast<int>(*option)))
            cell->setChecked(true);
        DoWatchFolderFilesManipulation(nullptr);
    }
    EnableDisableWatchFolderControl();
    QPushButton* watch = deps_.sheet->watchFolder().watchButtonOutlet;
    // A watch resumes only when the restored fields enable the button; StartWatching can still
    // decline, for instance when a folder did not resolve.
    if (watch->isEnabled() && settings::BoolPreference(*stored, key::kIsWatching).value_or(false)) DoFolderWatch(watch);
}

}  // namespace watch
