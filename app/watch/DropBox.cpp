/*
 * Makes a group box accept a single dropped folder: the drop filter asks draggingEnteredOrUpdated
 * whether a drag may land, and a drop passes the first dropped path and the box's type option to
 * the watch folder's path-change action.
 */
#include "watch/DropBox.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QMimeData>

#include "FileDropFilter.h"
#include "filelist/FileListModel.h"
#include "watch/WatchFolder.h"
#include "filelist/InputFiles.h"

namespace watch {

DragAndDropCommonFolderController::DragAndDropCommonFolderController(QGroupBox* box, WatchFolder* appDelegate,
                                                                     std::int32_t boxTypeOption)
    : QObject(box), appDelegate_(appDelegate), boxTypeOption_(boxTypeOption) {
    (void)boxType;
    new FileDropFilter(
        box, this, [this](const QMimeData* data) { return draggingEnteredOrUpdated(data) == Qt::CopyAction; },
        [this](const QMimeData* data, QWidget*, QPoint) {
            appDelegate_->WatchFolderPathChangeAction(FileListModel::DroppedPaths(data).front(), boxTypeOption_);
            return true;
        });
}

Qt::DropAction DragAndDropCommonFolderController::draggingEnteredOrUpdated(const QMimeData* data) const {
    if (!appDelegate_ || !appDelegate_->allowDragAndDrop() || !data || !data->hasUrls()) return Qt::IgnoreAction;
    const QStringList paths = FileListModel::DroppedPaths(data);
    // Exactly one path and one URL are required, so a drag of several items is refused.
    if (paths.size() != 1 || data->urls().size() != 1) return Qt::IgnoreAction;
    std::error_code ec;
    // The error_code overload makes a missing path return false instead of throwing.
    return std::filesystem::is_directory(ToFsPath(paths.front()), ec) ? Qt::CopyAction : Qt::IgnoreAction;
}

}  // namespace watch
