#pragma once

#include <QByteArray>
#include <QString>


// The X direct-save protocol (XdndDirectSave0), by which file managers take dragged files that
// do not exist yet: the source names the file in a property of its drag window, the target on
// the drop writes there the address of the file in its folder and asks for the selection in the
// protocol's type, and the source answers "S" when it saves there, "E" when it cannot.
namespace directsave {

// The type the drag offers for the protocol.
inline constexpr const char* kFormat = "XdndDirectSave0";

// Whether drags of this program can speak the protocol (it runs on X11).
bool Available();
// Names the file the drag would save (`name`, without a folder) in the property of the drag
// window, when a drag of this program owns the drag selection; false elsewhere. Once a drag:
// the target later writes its answer in the same property.
bool OfferName(const QString& name);
// What the drop target has written in the drag window's property.
struct Choice {
    bool addressed = false;  // an address is there (not the name the drag put there)
    QString folder;          // the folder part of a local file address to an existing folder, else empty
};
Choice ChosenFolder();
// The answers to the target.
inline QByteArray Saved() { return QByteArrayLiteral("S"); }
inline QByteArray Failed() { return QByteArrayLiteral("E"); }

}  // namespace directsave
