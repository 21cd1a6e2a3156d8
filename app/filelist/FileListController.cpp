/*
 * Ties a file list model, the table that shows it, a background adder and a password sheet to the
 * window's list commands. Files come in by the open panel, by OpenFiles or by drops on the model
 * or on a covering widget; each arrival becomes one AddRequest for the adder. When a request ends,
 * RequestFinished selects the rows it inserted and emits listStateChanged. Table commands read the
 * selection as ascending row numbers and pass them to the model. The adder reaches the sheet only
 * through prompt_, whose guarded pointer turns a deleted sheet into a Cancel answer.
 */
#include "filelist/FileListController.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTableView>

#include <algorithm>
#include <climits>
#include <set>

#include "FileDropFilter.h"
#include "filelist/AddFilesPanel.h"
#include "filelist/FileListModel.h"
#include "filelist/PasswordSheet.h"

FileListController::FileListController(QTableView* table, QWidget* window, FileListHooks hooks, QObject* parent)
    : QObject(parent), table_(table), window_(window), hooks_(std::move(hooks)) {
    // The texts are normalised first because the model and the sheet created next are both given
    // hooks_.text.
    hooks_.text = TextsOrKeys(std::move(hooks_.text));
    model_ = new FileListModel(hooks_.text, this);
    passwordSheet_ = new PasswordSheet(window, hooks_.text);
    // Must come before the adder is built, since the adder is handed &prompt_ and may ask through
    // it at once.
    prompt_.sheet = passwordSheet_;
    adder_ = std::make_unique<FileAdder>(model_, &prompt_);

    model_->SetDragOutStarter(hooks_.dragOut);

    connect(adder_.get(), &FileAdder::busyStateChanged, this, &FileListController::busyStateChanged);
    connect(adder_.get(), &FileAdder::requestFinished, this, &FileListController::RequestFinished);
    // Drops on the model go through the same adder path as opened files, with the drop row as the
    // insertion index.
    connect(model_, &FileListModel::filesDropped, this, &FileListController::AddRequestAt);

    // A null table leaves the model and the adder working; drag setup and the header and
    // double-click wiring are skipped.
    if (table_) {
        // Rows are offered to other programs (as the files they convert into) and files and
        // folders from elsewhere are taken; rows are never moved within the list.
        table_->setDragEnabled(true);
        table_->setAcceptDrops(true);
        table_->viewport()->setAcceptDrops(true);
        table_->setDropIndicatorShown(true);
        // DragDrop rather than InternalMove, and overwrite off: a drop inserts between rows and
        // never moves or replaces rows.
        table_->setDragDropMode(QAbstractItemView::DragDrop);
        table_->setDefaultDropAction(Qt::CopyAction);
        table_->setDragDropOverwriteMode(false);
        table_->setSortingEnabled(false);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        QHeaderView* header = table_->horizontalHeader();
        header->setSortIndicatorShown(false);
        header->setSectionsClickable(true);
        // Sorting is off in the view, so header clicks reach the model's own handler instead.
        connect(header, &QHeaderView::sectionClicked, model_, &FileListModel::HeaderClicked);
        connect(table_, &QAbstractItemView::doubleClicked, this, &FileListController::ImageListViewDoubleClick);
    }
}

FileListController::~FileListController() {
    adder_.reset();  // ends the adding thread while the sheet still exists
}

void FileListController::SheetPrompt::Ask(const QString& fileName, const QString& typedText,
                                          std::function<void(const PasswordAnswer&)> done) {
    // When the sheet is gone, done runs at once with Cancel, so the adder is never left waiting
    // for an answer.
    if (sheet)
        sheet->Ask(fileName, typedText, std::move(done));
    else
        done(PasswordAnswer{PasswordAnswer::Button::Cancel, false, {}});
}

AddFilesPanel* FileListController::openPanel() {
    // Built on first use and kept; the guarded pointer goes null if the panel is deleted, and a
    // new one is built then.
    if (!panel_) panel_ = new AddFilesPanel(window_, hooks_.text);
    return panel_;
}

bool FileListController::isAdding() const { return adder_->isBusy(); }

void FileListController::AddFilesOrFolder() {
    AddFilesPanel* panel = openPanel();
    panel->Begin([this, panel] {
        AddRequest request;
        request.paths = panel->chosenPaths();
        request.recursive = panel->addRecursively();
        request.maintainTree = panel->maintainDirectoryTree();
        adder_->Add(std::move(request));  // at the list's end when the request starts
    });
}

void FileListController::OpenFiles(const QStringList& paths) {
    QStringList files;
    // Empty paths are dropped; if none remain, no request is made at all.
    for (const QString& path : paths)
        if (!path.isEmpty()) files.push_back(path);
    if (files.isEmpty()) return;
    AddRequestAt(files, model_->size());
}

void FileListController::AddRequestAt(const QStringList& paths, int row) {
    AddRequest request;
    request.paths = paths;
    request.index = row;
    // Every drop and opened path searches folders at every depth and keeps no tree, unlike the
    // panel's own options.
    request.recursive = true;
    request.maintainTree = false;
    adder_->Add(std::move(request));
}

void FileListController::RequestFinished(int firstRow, int insertedCount) {
    // A request that added nothing leaves the selection as it was.
    if (insertedCount > 0) SelectRowStartingAtRow(firstRow, insertedCount);
    emit listStateChanged();
}

void FileListController::AcceptDropsOver(QWidget* widget) {
    if (!widget) return;
    new FileDropFilter(
        widget, this,
        [this](const QMimeData* data) { return model_->canDropMimeData(data, Qt::CopyAction, -1, -1, {}); },
        [this](const QMimeData* data, QWidget* over, QPoint at) {
            int row = model_->size();
            if (table_) {
                // The point is mapped from the widget under the pointer to the table's viewport; a
                // point on no row leaves the drop at the list's end.
                const QModelIndex index = table_->indexAt(table_->viewport()->mapFromGlobal(over->mapToGlobal(at)));
                if (index.isValid()) row = index.row();
            }
            return model_->dropMimeData(data, Qt::CopyAction, row, 0, {});
        });
}

std::vector<int> FileListController::SelectedRows() const {
    // A set because the selection has one index per cell: a row selected in three columns is
    // counted once, and the rows come out ascending.
    std::set<int> rows;
    if (table_ && table_->selectionModel())
        for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void FileListController::SelectRowStartingAtRow(int row, int count) {
    if (!table_ || !table_->selectionModel()) return;
    const int rows = model_->size();
    if (row < 0) row = 0;
    int first = -1, last = -1;
    if (row < rows) {
        first = row;
        // Example: with 5 rows, row 3 and count 4 select rows 3 to min(4, 6), that is 3 to 4; a
        // count of 0 still selects one row.
        last = std::min(rows - 1, row + std::max(count, 1) - 1);
    } else if (rows > 0) {
        // Example: row 9 in a 5-row table selects only row 4.
        first = last = rows - 1;
    } else {
        return;
    }
    QItemSelectionModel* selection = table_->selectionModel();
    const QItemSelection range(model_->index(first, 0), model_->index(last, FileListModel::kColumnCount - 1));
    // Replaces the old selection and widens it to whole rows.
    selection->select(range, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current index without changing the selection just made.
    selection->setCurrentIndex(model_->index(first, 0), QItemSelectionModel::NoUpdate);
    table_->scrollTo(model_->index(first, 0));
}

void FileListController::Remove() {
    const std::vector<int> rows = SelectedRows();
    // Without a selection nothing is removed and the last row gets selected.
    const int first = rows.empty() ? INT_MAX : rows.front();
    model_->RemoveRows(rows);
    // With rows 2 and 3 of 6 removed, row 2 then holds the old row 4 and is selected; with rows 4
    // and 5 removed, 4 is past the end and row 3 is selected.
    if (model_->size() > 0) SelectRowStartingAtRow(first, 1);
    emit listStateChanged();
}

void FileListController::RemoveAll() {
    model_->RemoveAll();
    emit listStateChanged();
}

void FileListController::SelectAll() {
    if (table_) table_->selectAll();
    emit listStateChanged();
}

void FileListController::RevealInFinder() {
    const std::vector<int> rows = SelectedRows();
    // Nothing happens unless exactly one row is selected.
    if (rows.size() != 1) return;
    RevealInFileManager(model_->item(rows.front()).filePath, hooks_.openUrl);
}

void FileListController::ImageListViewDoubleClick() {
    if (!table_ || !table_->selectionModel()) return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // The row last clicked when it is selected, else the first selected one.
    const QModelIndex current = table_->selectionModel()->currentIndex();
    // binary_search relies on SelectedRows coming back ascending.
    const int row = current.isValid() && std::binary_search(rows.begin(), rows.end(), current.row()) ? current.row()
                                                                                                    : rows.front();
    const ImageListItem& item = model_->item(row);
    if (!item.filePath.isEmpty()) RevealInFileManager(item.filePath, hooks_.openUrl);
}

std::vector<ImageListItem> FileListController::GetSelectedItems() const { return model_->ItemsForRows(SelectedRows()); }

std::vector<ImageListItem> FileListController::GetAllItems() const { return model_->items(); }

std::vector<ImageListItem> FileListController::GetItemsForIndexSet(const std::vector<int>& rows) const {
    return model_->ItemsForRows(rows);
}
