#include "filelist/DragOut.h"

#include <QFileInfo>

#include "filelist/DirectSave.h"

PromisedFilesMimeData::PromisedFilesMimeData(const QObject* source, std::vector<ImageListItem> items,
                                             DragOutStarter start)
    : source_(source), items_(std::move(items)), start_(std::move(start)) {}

QStringList PromisedFilesMimeData::PromisedNames(const std::vector<ImageListItem>& items) {
    QStringList names;
    for (const ImageListItem& item : items) names << QFileInfo(item.filePath).completeBaseName();
    return names;
}

QStringList PromisedFilesMimeData::DropInto(const QString& folder) const {
    if (dropped_ || folder.isEmpty() || items_.empty() || !start_) return {};
    if (!start_(items_, folder)) return {};
    dropped_ = true;
    return PromisedNames(items_);
}

QStringList PromisedFilesMimeData::formats() const {
    QStringList list{QString::fromLatin1(kPromiseFormat), QString::fromLatin1(kRowsFormat)};
    if (directsave::Available() && !items_.empty()) {
        // File managers take the promise by the X direct-save protocol: the drag window names
        // the first file (asked as the drag starts, once the drag owns its selection).
        if (!nameOffered_) nameOffered_ = directsave::OfferName(PromisedNames(items_).front());
        list << QString::fromLatin1(directsave::kFormat);
    }
    return list;
}

bool PromisedFilesMimeData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant PromisedFilesMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(kPromiseFormat)) return QByteArray("pdf");
    if (mimeType == QLatin1String(kRowsFormat)) return QByteArray();
    if (mimeType == QLatin1String(directsave::kFormat)) {
        // A direct-save target asks once it has written where: the run goes into that folder.
        // Before that (a target looking at the drag) there is nothing to answer.
        const directsave::Choice choice = directsave::ChosenFolder();
        if (!choice.addressed) return QByteArray();
        if (choice.folder.isEmpty()) return directsave::Failed();
        return dropped_ || !DropInto(choice.folder).isEmpty() ? directsave::Saved() : directsave::Failed();
    }
    return QMimeData::retrieveData(mimeType, type);
}
