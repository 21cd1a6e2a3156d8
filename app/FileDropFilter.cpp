/*
 * Drag and drop for one widget through an event filter: drag-enter and drag-move events are
 * answered by asking the accepts callback, and a drop is checked by it once more before the drop
 * callback gets the data, the widget and the point.
 */
#include "FileDropFilter.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

FileDropFilter::FileDropFilter(QWidget* widget, QObject* owner, Accepts accepts, Drop drop)
    : QObject(owner), accepts_(std::move(accepts)), drop_(std::move(drop)) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (accepts_(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // Returning true in every branch keeps these events from reaching the widget's own
            // drag handlers.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!accepts_(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // A drop is accepted first, then turned back into an ignored one if the callback
            // reports that it took nothing.
            if (!drop_(drop->mimeData(), static_cast<QWidget*>(watched), drop->position().toPoint())) drop->ignore();
            return true;
        }
        default: return QObject::eventFilter(watched, event);
    }
}
