// The main window's interface: its windows, menus, toolbar and controls with their initial
// texts and frames. The start-up steps (AppDelegate.cpp) then set titles, images and positions.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppDelegate.h"
#include "BundleImages.h"
#include "InterfaceGeometry.h"
#include "LockImage.h"
#include "MainWindow.h"
#include "NamedWidgets.h"
#include "NumberFields.h"
#include "OVXValidatedViewToolbar.h"
#include "PopUpItems.h"
#include "ProgressHUDView.h"
#include "Stepper.h"
#include "VerticallyCenteredTextFieldCell.h"
#include "run/ProgressSheet.h"
#include "settings/MainSettingsControls.h"
#include "engine/ImageConversion.h"
#include "platform/LocalizedStrings.h"

namespace {

QString Text(const char* key) { return platform::LocalizedString(key); }

// One column of the file list: the identifier that matches it to a model's header section, the key
// of its translated title, and its starting width in pixels.
struct ListColumn {
    const char* identifier;
    const char* titleKey;
    int width;  // 0: takes the room that is left
};

// The table's columns, told apart by their identifiers (kept in the header's Qt::UserRole).
constexpr ListColumn kListColumns[] = {
    {"Index", "IndexColumnTitle", 44},        {"Icon", "IconColumnTitle", 52},
    {"FilePath", "FilePathColumnTitle", 0},   {"NumOfPages", "NumOfPagesColumnTitle", 64},
    {"Size", "SizeColumnTitle", 110},
};

// The desktop's keys for a standard command, with `key` first.
QList<QKeySequence> WithKey(QKeySequence::StandardKey command, QKeyCombination key) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    // The key is removed before it is prepended, so it appears once. For example, bindings {X,
    // Ctrl+W} for Close become {Ctrl+W, X}, and a command with no bindings gets just {Ctrl+W}.
    keys.removeAll(QKeySequence(key));
    keys.prepend(QKeySequence(key));
    return keys;
}

// Frame sizes of the settings views, in points.
constexpr QSize kSettingsViewSize(870, 112);

}  // namespace

// The action's parent is the main window, which deletes it. This must run only after window_
// exists, which is why LoadMainInterface makes the window before BuildActions.
QAction* AppDelegate::MakeAction(const char* objectName, const QString& text) {
    auto* action = Named(new QAction(text, window_.get()), objectName);
    return action;
}

// The order of steps matters. Actions must exist before the menus, toolbar, buttons, context menu
// and progress sheet use them. windowView must exist before the list and settings views, which are
// its children. The settings controls must be built before the bottom row places the option pop-up
// and the separate-folder button.
void AppDelegate::LoadMainInterface() {
    window_ = std::make_unique<MainWindow>(this);
    window_->setWindowIcon(ApplicationIcon());

    BuildActions();
    BuildMenus();
    BuildToolbar();

    windowView = Named(new QWidget(window_.get()), "windowView");
    auto* layout = new QVBoxLayout(windowView);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(8);

    BuildFileList();
    // Installs the empty model, so the header gets its titles and column widths and the enabled
    // states are computed before any file is added.
    SetFileListModel(nullptr);
    layout->addWidget(conversionListScrollViewOutlet, 1);

    BuildSettingsControls();
    layout->addWidget(conversionSettingsTabViewOutlet, 0);

    exportButton = Named(new QPushButton(Text("ConvertTitle"), windowView), "exportButton");
    exportAllButton = Named(new QPushButton(Text("ConvertAllTitle"), windowView), "exportAllButton");
    exportAllButton->setDefault(true);
    for (auto [button, command] : {std::pair{exportButton, exportMenuItem}, std::pair{exportAllButton, exportAllMenuItem}}) {
        button->setIconSize(QSize(20, 20));
        button->setMinimumWidth(120);
        // The buttons run the shared command and follow its enabled state.
        connect(button, &QPushButton::clicked, command, &QAction::trigger);
        // QAction::changed fires on any change to the action, so the button copies the enabled
        // state each time. Both start enabled, so they agree until then.
        connect(command, &QAction::changed, button, [button, command] { button->setEnabled(command->isEnabled()); });
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(settings_.convertOrExtractOptionPopupOutlet);
    bottom->addSpacing(12);
    bottom->addWidget(settings_.createSeparateFolderForEachFileButtonOutlet);
    bottom->addStretch();
    bottom->addWidget(exportButton);
    bottom->addWidget(exportAllButton);
    layout->addLayout(bottom);

    window_->setCentralWidget(windowView);
    BuildContextMenu();
    BuildProgressSheet();
    window_->resize(940, 660);
}

void AppDelegate::BuildActions() {
    addImageMenuItem = MakeAction("addImageMenuItem", Text("AddFilesMenuTitle"));
    addImageMenuItem->setIconText(Text("AddToolbarLabel"));
    addImageMenuItem->setShortcut(QKeySequence::Open);
    exportMenuItem = MakeAction("exportMenuItem", Text("ConvertTitle"));
    exportAllMenuItem = MakeAction("exportAllMenuItem", Text("ConvertAllTitle"));
    removeMenuItem = MakeAction("removeMenuItem", Text("RemoveMenuTitle"));
    removeMenuItem->setShortcut(QKeySequence::Delete);
    removeAllMenuItem = MakeAction("removeAllMenuItem", Text("RemoveAllMenuTitle"));
    selectAllMenuItem = MakeAction("selectAllMenuItem", Text("SelectAllMenuTitle"));
    selectAllMenuItem->setShortcut(QKeySequence::SelectAll);

    addImageContextMenuItem = MakeAction("addImageContextMenuItem", Text("AddFilesMenuTitle"));
    exportContextMenuItem = MakeAction("exportContextMenuItem", Text("ConvertTitle"));
    exportAllContextMenuItem = MakeAction("exportAllContextMenuItem", Text("ConvertAllTitle"));
    selectAllContextMenuItem = MakeAction("selectAllContextMenuItem", Text("SelectAllMenuTitle"));
    removeContextMenuItem = MakeAction("removeContextMenuItem", Text("RemoveMenuTitle"));
    removeAllContextMenuItem = MakeAction("removeAllContextMenuItem", Text("RemoveAllMenuTitle"));
    revealInFinderContextMenuItem = MakeAction("revealInFinderContextMenuItem", Text("RevealMenuTitle"));

    // Titles of the application's own items are set at start-up.
    aboutMenuItemOutlet = MakeAction("aboutMenuItemOutlet", QString());
    // The menu roles let Qt move these items to the application menu on macOS. On other desktops
    // they stay in the menus they are added to.
    aboutMenuItemOutlet->setMenuRole(QAction::AboutRole);
    hideMenuItemOutlet = MakeAction("hideMenuItemOutlet", QString());
    hideMenuItemOutlet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    quitMenuItemOutlet = MakeAction("quitMenuItemOutlet", QString());
    // Ctrl+Q and Ctrl+W whatever the desktop's key scheme (some have no Quit key at all).
    quitMenuItemOutlet->setShortcuts(WithKey(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    quitMenuItemOutlet->setMenuRole(QAction::QuitRole);
    helpMenuItemOutlet = MakeAction("helpMenuItemOutlet", QString());
    helpMenuItemOutlet->setShortcut(QKeySequence::HelpContents);
    helpMenuItemOutlet->setIconText(Text("HelpToolbarLabel"));
    preferencesMenuItemOutlet = MakeAction("preferencesMenuItemOutlet", Text("PreferencesMenuTitle"));
    preferencesMenuItemOutlet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferencesMenuItemOutlet->setMenuRole(QAction::PreferencesRole);
    generalSettingMenuItemOutlet = MakeAction("generalSettingMenuItemOutlet", Text("GeneralSettingsMenuTitle"));
    watchFolderOptionMenuItemOutlet = MakeAction("watchFolderOptionMenuItemOutlet", Text("WatchFolderOptionsMenuTitle"));
    closeWindowMenuItem_ = MakeAction("closeWindowMenuItem", Text("CloseWindowMenuTitle"));
    closeWindowMenuItem_->setShortcuts(WithKey(QKeySequence::Close, Qt::CTRL | Qt::Key_W));
    contactSupportMenuItem_ = MakeAction("contactSupportMenuItem", Text("ContactSupportMenuTitle"));
    rateMenuItem_ = MakeAction("rateMenuItem", Text("RateMenuTitle"));
    rateMenuItem_->setIconText(Text("RateToolbarLabel"));

    // These commands also sit on the toolbar, where the icons are shown. In the menus only their
    // text appears.
    for (QAction* command : {addImageMenuItem, exportMenuItem, exportAllMenuItem, removeMenuItem, removeAllMenuItem,
                             helpMenuItemOutlet, rateMenuItem_})
        command->setIconVisibleInMenu(false);

    // Binds an action's triggered signal to a member taking a QObject* and passes the action
    // itself. The menu item and its context-menu twin share one slot, which can tell them apart by
    // this argument.
    const auto on = [this](QAction* action, void (AppDelegate::*method)(QObject*)) {
        connect(action, &QAction::triggered, this, [this, action, method] { (this->*method)(action); });
    };
    on(addImageMenuItem, &AppDelegate::AddFilesOrFolder);
    on(addImageContextMenuItem, &AppDelegate::AddFilesOrFolder);
    on(exportMenuItem, &AppDelegate::Export);
    on(exportContextMenuItem, &AppDelegate::Export);
    on(exportAllMenuItem, &AppDelegate::ExportAll);
    on(exportAllContextMenuItem, &AppDelegate::ExportAll);
    on(removeMenuItem, &AppDelegate::Remove);
    on(removeContextMenuItem, &AppDelegate::Remove);
    on(removeAllMenuItem, &AppDelegate::RemoveAll);
    on(removeAllContextMenuItem, &AppDelegate::RemoveAll);
    on(selectAllMenuItem, &AppDelegate::SelectAll);
    on(selectAllContextMenuItem, &AppDelegate::SelectAll);
    on(revealInFinderContextMenuItem, &AppDelegate::RevealInFinder);
    on(rateMenuItem_, &AppDelegate::RateApplicationAction);
    on(preferencesMenuItemOutlet, &AppDelegate::Preferences);
    on(generalSettingMenuItemOutlet, &AppDelegate::OpenGeneralPreferencesSettings);
    on(watchFolderOptionMenuItemOutlet, &AppDelegate::OpenWatchFolderPreferences);
    connect(aboutMenuItemOutlet, &QAction::triggered, this, &AppDelegate::AboutAction);
    connect(hideMenuItemOutlet, &QAction::triggered, this, &AppDelegate::HideAction);
    connect(quitMenuItemOutlet, &QAction::triggered, this, &AppDelegate::terminate);
    connect(helpMenuItemOutlet, &QAction::triggered, this, &AppDelegate::UserManualHelpAction);
    connect(contactSupportMenuItem_, &QAction::triggered, this, &AppDelegate::ContactSupportAction);
    // The close command closes the main window itself rather than going through a delegate method.
    connect(closeWindowMenuItem_, &QAction::triggered, window_.get(), &QWidget::close);
}

// The same QAction objects are used in the menus and on the toolbar, so a command's enabled state
// and shortcuts are shared wherever it appears.
void AppDelegate::BuildMenus() {
    QMenuBar* bar = window_->menuBar();
    bar->setObjectName(QStringLiteral("mainMenu"));

    QMenu* file = Named(bar->addMenu(Text("FileMenuTitle")), "fileMenu");
    file->addAction(addImageMenuItem);
    file->addSeparator();
    file->addAction(exportMenuItem);
    file->addAction(exportAllMenuItem);
    file->addSeparator();
    file->addAction(closeWindowMenuItem_);
    file->addAction(quitMenuItemOutlet);

    QMenu* edit = Named(bar->addMenu(Text("EditMenuTitle")), "editMenu");
    edit->addAction(removeMenuItem);
    edit->addAction(removeAllMenuItem);
    edit->addSeparator();
    edit->addAction(selectAllMenuItem);
    edit->addSeparator();
    edit->addAction(preferencesMenuItemOutlet);
    edit->addAction(generalSettingMenuItemOutlet);
    edit->addAction(watchFolderOptionMenuItemOutlet);

    QMenu* windowMenu = Named(bar->addMenu(Text("WindowMenuTitle")), "windowMenu");
    windowMenu->addAction(hideMenuItemOutlet);

    QMenu* help = Named(bar->addMenu(Text("HelpMenuTitle")), "helpMenu");
    help->addAction(helpMenuItemOutlet);
    help->addAction(contactSupportMenuItem_);
    help->addAction(rateMenuItem_);
    help->addSeparator();
    help->addAction(aboutMenuItemOutlet);
}

// setDefaultAction makes the button trigger the command and take its text, icon and enabled state.
// A non-empty label overwrites the command's icon text. An empty one keeps what BuildActions gave
// it, such as the add, help and rate labels.
QToolButton* AppDelegate::MakeToolbarButton(const char* objectName, QAction* command, const QString& label) {
    auto* button = Named(new QToolButton(mainToolbar), objectName);
    if (!label.isEmpty()) command->setIconText(label);
    button->setDefaultAction(command);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(true);
    button->setMinimumWidth(72);
    return button;
}

void AppDelegate::BuildToolbar() {
    mainToolbar = Named(new OVXValidatedViewToolbar(window_.get()), "mainToolbar");
    mainToolbar->setMovable(false);
    mainToolbar->setFloatable(false);
    mainToolbar->setIconSize(QSize(32, 32));
    mainToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // With its toggle action hidden, the toolbar has no entry through which the user could hide
    // it.
    mainToolbar->toggleViewAction()->setVisible(false);
    window_->addToolBar(Qt::TopToolBarArea, mainToolbar);

    addToolbarItem = MakeToolbarButton("addToolbarItem", addImageMenuItem, {});
    removeToolbarItem = MakeToolbarButton("removeToolbarItem", removeMenuItem, Text("RemoveToolbarLabel"));
    removeAllToolbarItem = MakeToolbarButton("removeAllToolbarItem", removeAllMenuItem, Text("RemoveAllToolbarLabel"));
    exportToolbarItem = MakeToolbarButton("exportToolbarItem", exportMenuItem, {});
    exportAllToolbarItem = MakeToolbarButton("exportAllToolbarItem", exportAllMenuItem, {});
    ratingToolbarItem = MakeToolbarButton("ratingToolbarItem", rateMenuItem_, {});
    helpToolbarItem = MakeToolbarButton("helpToolbarItem", helpMenuItemOutlet, {});

    mainToolbar->addWidget(addToolbarItem);
    mainToolbar->addWidget(removeToolbarItem);
    mainToolbar->addWidget(removeAllToolbarItem);
    mainToolbar->addSeparator();
    // addWidget returns the toolbar's action for the button. Hiding that action, not the button,
    // is what removes the button from the toolbar, so these actions are kept.
    exportToolbarButtonItem = Named(mainToolbar->addWidget(exportToolbarItem), "exportToolbarButtonItem");
    exportAllToolbarButtonItem = Named(mainToolbar->addWidget(exportAllToolbarItem), "exportAllToolbarButtonItem");
    // The expanding space pushes the rating and help buttons to the far end of the toolbar.
    auto* space = Named(new QWidget(mainToolbar), "flexibleSpace");
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    mainToolbar->addWidget(space);
    ratingToolbarItemMain = Named(mainToolbar->addWidget(ratingToolbarItem), "ratingToolbarItemMain");
    helpToolbarItemMain = Named(mainToolbar->addWidget(helpToolbarItem), "helpToolbarItemMain");

    // The toolbar gets a callback that forwards each command to validateMenuItem.
    mainToolbar->setValidator([this](const QAction* command) { return validateMenuItem(command); });
}

void AppDelegate::BuildFileList() {
    conversionListScrollViewOutlet = Named(new QWidget(windowView), "conversionListScrollViewOutlet");
    auto* stack = new QGridLayout(conversionListScrollViewOutlet);
    stack->setContentsMargins(0, 0, 0, 0);

    imageListTable = Named(new QTableView(conversionListScrollViewOutlet), "imageListTable");
    imageListTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    imageListTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    imageListTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imageListTable->setAlternatingRowColors(true);
    imageListTable->setShowGrid(false);
    imageListTable->setWordWrap(false);
    // Middle elision keeps both the start of a long path and its file name visible.
    imageListTable->setTextElideMode(Qt::ElideMiddle);
    imageListTable->setIconSize(QSize(42, 42));
    imageListTable->verticalHeader()->hide();
    // Rows of 48 pixels leave room for the 42-pixel icons set above.
    imageListTable->verticalHeader()->setDefaultSectionSize(48);
    imageListTable->horizontalHeader()->setHighlightSections(false);
    imageListTable->setItemDelegate(new VerticallyCenteredTextFieldCell(imageListTable));
    // With a custom policy the table only emits a position, in viewport coordinates, and
    // ShowListContextMenu pops the menu up there.
    imageListTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(imageListTable, &QWidget::customContextMenuRequested, this, &AppDelegate::ShowListContextMenu);

    // Has zero rows and one column per kListColumns entry. Each header has a translated title and
    // carries its identifier under Qt::UserRole, so SetFileListModel sizes it the same way as a
    // real model. It is owned by the delegate.
    emptyFileList_ = new QStandardItemModel(0, static_cast<int>(std::size(kListColumns)), this);
    for (int column = 0; column < static_cast<int>(std::size(kListColumns)); ++column) {
        emptyFileList_->setHeaderData(column, Qt::Horizontal, Text(kListColumns[column].titleKey));
        emptyFileList_->setHeaderData(column, Qt::Horizontal, QString::fromLatin1(kListColumns[column].identifier),
                                      Qt::UserRole);
    }

    // The overlay lies over the table in the same cell.
    addSpinView = Named(new ProgressHUDView(conversionListScrollViewOutlet), "addSpinView");
    stack->addWidget(imageListTable, 0, 0);
    stack->addWidget(addSpinView, 0, 0);
    // Both widgets share grid cell (0, 0). Raising the overlay keeps it painted above the table
    // whatever the stacking order of the two.
    addSpinView->raise();
}

// A null model stands for the empty one. Passing the model already shown returns at once, so
// connections are not made twice. It does nothing before BuildFileList has made the table.
void AppDelegate::SetFileListModel(QAbstractItemModel* model) {
    if (!imageListTable) return;
    if (!model) model = emptyFileList_;
    QAbstractItemModel* previous = imageListTable->model();
    if (previous == model) return;
    // Only this delegate's connections to the old model are cut. Others made elsewhere stay.
    if (previous) disconnect(previous, nullptr, this, nullptr);
    // setModel gives the table a new selection model and leaves the old one alive. It is fetched
    // before the switch so it can be cut off from UpdateEnabledStates and deleted once control
    // returns to the event loop.
    QItemSelectionModel* previousSelection = imageListTable->selectionModel();
    imageListTable->setModel(model);
    if (previousSelection) {
        disconnect(previousSelection, nullptr, this, nullptr);
        previousSelection->deleteLater();
    }

    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &AppDelegate::UpdateEnabledStates);
    connect(model, &QAbstractItemModel::modelReset, this, &AppDelegate::UpdateEnabledStates);
    connect(model, &QAbstractItemModel::layoutChanged, this, &AppDelegate::UpdateEnabledStates);
    // After setModel, selectionModel() returns the new selection model, so selection changes in
    // the new model refresh the states.
    connect(imageListTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AppDelegate::UpdateEnabledStates);

    QHeaderView* header = imageListTable->horizontalHeader();
    // After setModel the header has one section per column of the new model.
    for (int section = 0; section < header->count(); ++section) {
        // Columns without an identifier of their own are taken in the table's order.
        QString identifier = model->headerData(section, Qt::Horizontal, Qt::UserRole).toString();
        // For example, a model with no identifiers in its headers has section 2 treated as
        // FilePath and stretched. A sixth section has no entry, so it stays Interactive at the
        // header's default width.
        if (identifier.isEmpty() && section < static_cast<int>(std::size(kListColumns)))
            identifier = QString::fromLatin1(kListColumns[section].identifier);
        // Every section starts as Interactive. Only a matching entry with width 0, FilePath,
        // switches it to Stretch; the others get their fixed starting width.
        header->setSectionResizeMode(section, QHeaderView::Interactive);
        for (const ListColumn& column : kListColumns) {
            if (identifier != QLatin1String(column.identifier)) continue;
            if (column.width == 0)
                header->setSectionResizeMode(section, QHeaderView::Stretch);
            else
                header->resizeSection(section, column.width);
        }
    }
    // The signals connected above fire only on later changes, so the states are brought up to date
    // for the new model here.
    UpdateEnabledStates();
}

void AppDelegate::BuildSettingsControls() {
    conversionSettingsTabViewOutlet = Named(new QTabWidget(windowView), "conversionSettingsTabViewOutlet");
    auto* page = Named(new QWidget, "conversionSettingsPage");
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(4, 6, 4, 4);
    conversionSettingsViewOutlet = Named(new QWidget(page), "conversionSettingsViewOutlet");
    // Equal stretches on both sides keep the fixed-size view centred when the window is wider than
    // 870 pixels.
    conversionSettingsViewOutlet->setFixedSize(kSettingsViewSize);
    centre->addStretch();
    centre->addWidget(conversionSettingsViewOutlet);
    centre->addStretch();
    // The settings keep their size; a window narrower than they are scrolls them sideways, the
    // tab growing by the scroll bar while it is there.
    auto* scroller = Named(new QScrollArea, "conversionSettingsScrollArea");
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(page);
    // The height is fixed to what the page needs, so the tab never takes extra height; the list
    // above, added with stretch 1, gets it instead.
    const int pageHeight = page->minimumSizeHint().height();
    scroller->setFixedHeight(pageHeight);
    QScrollBar* across = scroller->horizontalScrollBar();
    connect(across, &QScrollBar::rangeChanged, scroller, [scroller, across, pageHeight](int, int maximum) {
        // A range maximum above 0 means the bar is showing. For example, with a page height of 130
        // and a bar hint of 16, the area is 146 while the bar shows and 130 otherwise.
        scroller->setFixedHeight(pageHeight + (maximum > 0 ? across->sizeHint().height() : 0));
    });
    conversionSettingsTabViewOutlet->addTab(scroller, Text("ConversionSettingsTabTitle"));
    // A fixed vertical policy stops the layout from stretching the tab when the window grows
    // taller.
    conversionSettingsTabViewOutlet->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The controls are built inside the centred settings view. The returned set is kept in
    // settings_, from which LoadMainInterface takes the option pop-up and the folder button for
    // the bottom row.
    settings_ = settings::BuildMainSettingsControls(conversionSettingsViewOutlet, windowView, MakeServices());
}

void AppDelegate::BuildContextMenu() {
    // The menu is a child of the table and goes with it. The actions it shows belong to the main
    // window.
    imageListContextMenu_ = Named(new QMenu(imageListTable), "imageListContextMenu");
    imageListContextMenu_->addAction(addImageContextMenuItem);
    imageListContextMenu_->addSeparator();
    imageListContextMenu_->addAction(exportContextMenuItem);
    imageListContextMenu_->addAction(exportAllContextMenuItem);
    imageListContextMenu_->addSeparator();
    imageListContextMenu_->addAction(revealInFinderContextMenuItem);
    imageListContextMenu_->addSeparator();
    imageListContextMenu_->addAction(selectAllContextMenuItem);
    imageListContextMenu_->addAction(removeContextMenuItem);
    imageListContextMenu_->addAction(removeAllContextMenuItem);
}

void AppDelegate::ShowListContextMenu(const QPoint& position) {
    // States are refreshed just before the menu opens, so its items match the current selection
    // and list.
    UpdateEnabledStates();
    // The position comes in viewport coordinates, so it is mapped from the viewport, not from the
    // table, to place the menu under the pointer.
    imageListContextMenu_->popup(imageListTable->viewport()->mapToGlobal(position));
}

void AppDelegate::BuildProgressSheet() {
    // The sheet is a child of the main window. The fields below point at its parts and do not own
    // them.
    progressSheet_ = new ProgressSheet(window_.get(), Text("CancelTitle"));
    exportProgressSheet = progressSheet_;
    conversionFileNumberStaticText = progressSheet_->fileLine();
    conversionProgressIndicator = progressSheet_->fileBar();
    conversionPageNumberStaticText = progressSheet_->pageLine();
    pageProcessingProgressIndicator = progressSheet_->pageBar();
    cancelConversionButton_ = progressSheet_->cancelButton();
    // Quitting, closing and hiding the window stay available while the sheet is up, also by
    // their shortcuts when the sheet has the focus.
    progressSheet_->addActions({quitMenuItemOutlet, closeWindowMenuItem_, hideMenuItemOutlet});
    // The question whether to stop the run goes with the run.
    connect(progressSheet_, &ProgressSheet::progressSheetEnded, this, &AppDelegate::WithdrawQuitQuestion);
}
