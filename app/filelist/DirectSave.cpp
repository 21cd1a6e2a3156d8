/*
 * Runs the program's side of the direct-save exchange over the X connection Qt already holds, so
 * it works only when Qt runs on the xcb platform. OfferName and ChosenFolder both find the drag
 * window as the owner of the XdndSelection selection, and each acts only when that owner is one of
 * this client's windows. OfferName writes the file name into that window's XdndDirectSave0
 * property, and ChosenFolder reads back what the drop target later wrote there. Each call interns
 * its atoms again, waiting for each reply.
 */
#include "filelist/DirectSave.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QHostInfo>
#include <QUrl>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace directsave {
namespace {

// Null off X11 or without an application, and every entry point below then gives up at once.
xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Interns with only_if_exists 0, so a name the server does not know yet is created. XCB_ATOM_NONE
// comes back only when no reply arrives.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window that owns the drag selection, when it is one of this program's windows.
xcb_window_t DragWindow(xcb_connection_t* c) {
    const xcb_atom_t selection = Atom(c, "XdndSelection");
    if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
    // Resource ids of one client share its id base.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Example: with mask 0x1FFFFF and base 0x3A00000, an owner 0x3A00012 masks to 0x3A00000 and is
    // kept; a window of another client masks to a different base and is refused.
    if ((owner->owner & ~setup->resource_id_mask) != setup->resource_id_base) return XCB_WINDOW_NONE;
    return owner->owner;
}

}  // namespace

bool Available() { return Connection() != nullptr; }

bool OfferName(const QString& name) {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    const xcb_window_t window = DragWindow(c);
    if (window == XCB_WINDOW_NONE) return false;
    const QByteArray bytes = QFile::encodeName(name);
    // Replaces the whole property as 8-bit text/plain data in the file-name encoding, so an
    // earlier name or answer is overwritten.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, kFormat), Atom(c, "text/plain"), 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.constData());
    xcb_flush(c);
    return true;
}

Choice ChosenFolder() {
    Choice choice;
    xcb_connection_t* c = Connection();
    if (!c) return choice;
    const xcb_window_t window = DragWindow(c);
    if (window == XCB_WINDOW_NONE) return choice;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, Atom(c, kFormat), XCB_GET_PROPERTY_TYPE_ANY, 0, 16384),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 8) return choice;
    const QByteArray value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                        xcb_get_property_value_length(reply.get()))
                                 .trimmed();
    // A file name holds no "/": the target has not written its address yet.
    if (!value.contains('/')) return choice;
    // Set before the address is checked: an address that is not usable still counts as written, so
    // the caller answers with a failure rather than with nothing.
    choice.addressed = true;
    // file:///folder/name or file://host/folder/name, the host this one.
    const QUrl url = QUrl::fromEncoded(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return choice;
    const QString host = url.host();
    // An empty host, localhost or this machine's name in any letter case passes; any other host
    // gives no folder.
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) != 0)
        return choice;
    const QFileInfo file(url.path());
    if (!file.isAbsolute() || file.fileName().isEmpty()) return choice;
    const QFileInfo folder(file.absolutePath());
    if (folder.isDir()) choice.folder = folder.absoluteFilePath();
    return choice;
}

}  // namespace directsave
