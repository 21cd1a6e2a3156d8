#include "filelist/RevealInFileManager.h"
#include "filelist/InputFiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

void OpenParentFolder(const QString& path, const UrlOpener& openUrl) {
    const QUrl folder = UrlFromFsPath(ToFsPath(AbsolutePath(path)).parent_path());
    if (openUrl)
        openUrl(folder);
    else
        QDesktopServices::openUrl(folder);
}

}  // namespace

void RevealInFileManager(const QString& path, UrlOpener openUrl) {
    if (path.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OpenParentFolder(path, openUrl);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{UrlFromFsPath(ToFsPath(AbsolutePath(path))).toString(QUrl::FullyEncoded)} << QString();
    // Not waited for: without a file manager the bus answers with an error, possibly only after
    // its time-out.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path, openUrl = std::move(openUrl)](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) OpenParentFolder(path, openUrl);
                         finished->deleteLater();
                     });
}
