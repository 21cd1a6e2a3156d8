// What window managers read of the application's dialogs on a real X server (Xvfb): the
// progress sheet and the alerts ask for no maximise function and no maximise button in their
// Motif hints, the main window keeps both.

#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "AlertDriver.h"
#include "AppDelegate.h"
#include "MainWindow.h"
#include "CustomAlert.h"
#include "run/ProgressSheet.h"

class WindowHintsX11Test : public QObject {
    Q_OBJECT
private slots:
    void dialogsOfferNoMaximise();
};

namespace {

constexpr std::uint32_t kHintsFunctions = 1, kHintsDecorations = 2;
constexpr std::uint32_t kAll = 1, kFunctionMaximize = 16, kDecorationMaximize = 64;

struct Maximise {
    bool function = true, button = true;
    bool dialogType = false;   // _NET_WM_WINDOW_TYPE holds _NET_WM_WINDOW_TYPE_DIALOG
    xcb_window_t transientFor = XCB_WINDOW_NONE;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The 32-bit values of a window's property.
std::vector<std::uint32_t> Values(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// The window's _MOTIF_WM_HINTS as a window manager reads them (no hints leave everything), its
// window type and the window it is transient for.
Maximise MaximiseOf(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    Maximise m;
    const std::vector<std::uint32_t> hints = Values(c, id, Atom(c, "_MOTIF_WM_HINTS"));
    if (hints.size() >= 3) {
        // With the "all" bit the listed ones are taken away, without it only they are given.
        auto has = [](std::uint32_t set, std::uint32_t bit) { return (set & kAll) ? !(set & bit) : (set & bit) != 0; };
        if (hints[0] & kHintsFunctions) m.function = has(hints[1], kFunctionMaximize);
        if (hints[0] & kHintsDecorations) m.button = has(hints[2], kDecorationMaximize);
    }
    for (std::uint32_t type : Values(c, id, Atom(c, "_NET_WM_WINDOW_TYPE")))
        if (type == Atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")) m.dialogType = true;
    const std::vector<std::uint32_t> transient = Values(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
    if (!transient.empty()) m.transientFor = transient.front();
    return m;
}

}  // namespace

void WindowHintsX11Test::dialogsOfferNoMaximise() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    AppDelegate delegate;
    delegate.awakeFromNib();
    delegate.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(delegate.window()));
    const Maximise window = MaximiseOf(delegate.window());
    QVERIFY(window.function && window.button);

    ProgressSheet* sheet = delegate.progressSheet();
    sheet->BeginProgressSheet(std::make_shared<ProgressCounters>());
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    const Maximise progress = MaximiseOf(sheet);
    QVERIFY(!progress.function);
    QVERIFY(!progress.button);
    QVERIFY(progress.dialogType);
    QCOMPARE(progress.transientFor, static_cast<xcb_window_t>(delegate.window()->winId()));
    sheet->EndProgressSheet();

    std::optional<Maximise> alert;
    AlertDriver driver;
    driver.setOnShow([&](AlertDialog* dialog) {
        if (!QTest::qWaitForWindowExposed(dialog)) return;
        alert = MaximiseOf(dialog);
    });
    ShowAlertSheet(QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("OK"), {}, {}, delegate.window());
    QVERIFY(alert);
    QVERIFY(!alert->function);
    QVERIFY(!alert->button);
    QVERIFY(alert->dialogType);
    QCOMPARE(alert->transientFor, static_cast<xcb_window_t>(delegate.window()->winId()));
}

QTEST_MAIN(WindowHintsX11Test)
#include "WindowHintsX11Test.moc"
