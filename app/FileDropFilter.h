#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QMimeData;
class QWidget;

// Makes a widget take files dropped on it, through an event filter: a drag over it is offered a
// copy while `accepts` takes its data, and is refused otherwise; a drop that `accepts` still
// takes (what it depends on may have changed meanwhile) is accepted as a copy and handed to
// `drop`, which says whether it took the files. The file list and the watch folder's drop boxes
// take their drops this way.
class FileDropFilter : public QObject {
public:
    using Accepts = std::function<bool(const QMimeData* data)>;
    // `at` is the drop's position in `over`, the widget dropped on.
    using Drop = std::function<bool(const QMimeData* data, QWidget* over, QPoint at)>;

    // Installs the filter on `widget`; it belongs to `owner` (and goes with it).
    FileDropFilter(QWidget* widget, QObject* owner, Accepts accepts, Drop drop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Accepts accepts_;
    Drop drop_;
};
