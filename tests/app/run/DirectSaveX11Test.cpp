// Rows dragged out of the list onto a file manager's folder window, on a real X server (Xvfb):
// the folder window here is a client of its own that speaks the X direct-save protocol
// (XdndDirectSave0) as file managers do. The drop converts the rows into its folder as a run.

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../AlertDriver.h"
#include "RunTestSupport.h"
#include "filelist/FileListController.h"
#include "run/ConversionRun.h"

using namespace runtest;

namespace {

// A folder window of a file manager: an XDND target (version 5) that takes drops by direct save.
class DirectSaveFolderWindow {
public:
    // `address`: what it writes back for the offered name (the file's address in its folder).
    DirectSaveFolderWindow(std::function<QByteArray(const QString& name)> address, int x, int y)
        : address_(std::move(address)) {
        // The X client runs on a thread of its own with its own connection, so the test thread
        // stays free to run Qt's event loop and the drag it starts; the destructor joins this
        // thread.
        thread_ = std::thread([this, x, y] { Run(x, y); });
    }
    // Stopping is cooperative: the loop checks stop_ once per turn and an idle turn sleeps 2 ms,
    // so the join waits about one sleep plus any event in hand. If the connection failed, Run has
    // already returned and the join is immediate.
    ~DirectSaveFolderWindow() {
        stop_ = true;
        thread_.join();
    }
    // These flags are atomics written by the worker thread and read by the test thread. The two
    // strings below are read under mutex_ instead, since a std::string cannot be read while it is
    // being assigned.
    bool ready() const { return ready_; }
    bool finished() const { return finished_; }
    bool offeredDirectSave() const { return offeredDirectSave_; }
    std::string offeredName() const {
        std::lock_guard lock(mutex_);
        return offeredName_;
    }
    std::string answer() const {
        std::lock_guard lock(mutex_);
        return answer_;
    }

private:
    // Interns a name synchronously and creates the atom if the server lacks it (only_if_exists is
    // 0). With no reply it yields XCB_ATOM_NONE. xcb hands over reply memory that the caller frees
    // with free().
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    // Reads a property of any type, at most 4096 32-bit units (16384 bytes). Only 8-bit data is
    // returned, so a missing property, a failed request or a 32-bit value all give an empty
    // string.
    std::string Property(xcb_window_t window, xcb_atom_t property) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        std::string value;
        if (reply && reply->format == 8)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }
    // Reads an ATOM list of up to 256 entries. The value length comes in bytes, hence the
    // division: a 12-byte value gives 3 atoms. Anything not in 32-bit format gives an empty list.
    std::vector<xcb_atom_t> Atoms(xcb_window_t window, xcb_atom_t property) {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_ATOM, 0, 256), nullptr);
        std::vector<xcb_atom_t> atoms;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return atoms;
    }
    // Slot 0 always carries this window, because every XDND message names its sender there; d1 to
    // d4 fill slots 1 to 4. With an empty event mask the event goes to the client that created the
    // target window. The flush sends it at once rather than with the next request.
    void Send(xcb_window_t to, xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = to;
        message.type = type;
        message.data.data32[0] = window_;
        message.data.data32[1] = d1;
        message.data.data32[2] = d2;
        message.data.data32[3] = d3;
        message.data.data32[4] = d4;
        xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(c_);
    }

    // Order matters: the window exists, is marked XdndAware and is mapped before ready_ is set, so
    // a drag the test starts afterwards finds a target under the pointer.
    void Run(int x, int y) {
        c_ = xcb_connect(nullptr, nullptr);
        // On a failed connection ready_ is never set, so the test's wait for ready() fails instead
        // of dragging onto nothing.
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        // The values must follow the order of the mask bits: the background pixel before the event
        // mask.
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const std::uint32_t version = 5;
        // A one-atom XdndAware property holding the version is what makes a drag source treat the
        // window as a drop target.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("XdndAware"), XCB_ATOM_ATOM, 32, 1, &version);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        const xcb_atom_t enter = Atom("XdndEnter"), position = Atom("XdndPosition"), drop = Atom("XdndDrop"),
                         status = Atom("XdndStatus"), finished = Atom("XdndFinished"), copy = Atom("XdndActionCopy"),
                         typeList = Atom("XdndTypeList"), directSave = Atom("XdndDirectSave0"),
                         selection = Atom("XdndSelection"), textPlain = Atom("text/plain");
        ready_ = true;
        // The drag source's window, learnt from XdndEnter. The status, the written-back property
        // and XdndFinished all go to it.
        xcb_window_t source = XCB_WINDOW_NONE;
        while (!stop_) {
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // The top bit marks events that another client sent with SendEvent, which every XDND
            // message is; masking it off lets them match XCB_CLIENT_MESSAGE.
            const int type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (m->type == enter) {
                    source = m->data.data32[0];
                    // XdndEnter carries at most three types, in slots 2 to 4. When bit 0 of slot 1
                    // is set the source has more, and the full list is read from its XdndTypeList
                    // property instead.
                    std::vector<xcb_atom_t> types(m->data.data32 + 2, m->data.data32 + 5);
                    if (m->data.data32[1] & 1) types = Atoms(source, typeList);
                    for (xcb_atom_t t : types)
                        if (t == directSave) offeredDirectSave_ = true;
                } else if (m->type == position) {
                    // Taken by direct save only.
                    Send(source, status, offeredDirectSave_ ? 1u : 0u, 0, 0, offeredDirectSave_ ? copy : 0u);
                } else if (m->type == drop) {
                    // The file's name from the source, its address in this folder back to it, and
                    // the selection asked for in the protocol's type.
                    const std::string name = Property(source, directSave);
                    {
                        // The name is published under the mutex because the test thread may read
                        // offeredName() at any time.
                        std::lock_guard lock(mutex_);
                        offeredName_ = name;
                    }
                    // The address callback runs on this worker thread, not on the test thread.
                    const QByteArray address = address_(QString::fromStdString(name));
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, source, directSave, textPlain, 8,
                                        static_cast<std::uint32_t>(address.size()), address.constData());
                    // Asks the owner of XdndSelection to convert it to the XdndDirectSave0 target,
                    // into this window's property of the same name, stamped with the drop's time
                    // from slot 2. The source saves and answers with a SelectionNotify.
                    xcb_convert_selection(c_, window_, selection, directSave, directSave, m->data.data32[2]);
                    xcb_flush(c_);
                }
            } else if (type == XCB_SELECTION_NOTIFY) {
                // A property of None means the source refused the conversion; otherwise the
                // property holds its one-letter answer.
                const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                {
                    std::lock_guard lock(mutex_);
                    // "(refused)" is kept apart from "S" and "E", so a refused conversion matches
                    // neither outcome the test checks.
                    answer_ = n->property == XCB_ATOM_NONE ? std::string("(refused)") : Property(window_, n->property);
                }
                // XdndFinished reports success in bit 0 of slot 1, and the copy action in slot 2,
                // only for "S". Any other answer reports failure with no action.
                Send(source, finished, answer_ == "S" ? 1u : 0u, answer_ == "S" ? copy : 0u, 0, 0);
                // Set after XdndFinished is sent, so the test's wait ends only once the source has
                // been told.
                finished_ = true;
            }
            // Every event is freed, handled or not, because xcb allocates each one.
            std::free(event);
        }
        xcb_disconnect(c_);
    }

    // Called once per drop with the offered name; returns the bytes written back as the file's
    // address.
    std::function<QByteArray(const QString& name)> address_;
    // Used only from the worker thread, which opens and closes it.
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    std::thread thread_;
    // Written by the worker and read by the test. Once offeredDirectSave_ is set it stays true for
    // the rest of the window's life.
    std::atomic<bool> stop_{false}, ready_{false}, finished_{false}, offeredDirectSave_{false};
    // Mutable so that the const accessors can lock it; it guards offeredName_ and answer_.
    mutable std::mutex mutex_;
    std::string offeredName_, answer_;
};

}  // namespace

class DirectSaveX11Test : public QObject {
    Q_OBJECT
private slots:
    void rowsDroppedOnAFolderWindowAreConvertedThere_data();
    void rowsDroppedOnAFolderWindowAreConvertedThere();
};

// %1 takes the drop folder's path and %2 the offered name. "saves" says whether the drop must end
// in a run.
void DirectSaveX11Test::rowsDroppedOnAFolderWindowAreConvertedThere_data() {
    // What the folder window writes back: the address of the file in a folder, as a local path
    // or with the local host; an address the program cannot save to is answered "E".
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("saves");
    QTest::newRow("its folder") << "file://%1/%2" << true;
    QTest::newRow("its folder, host localhost") << "file://localhost%1/%2" << true;
    // The folder exists, but its "gone" subfolder does not.
    QTest::newRow("a folder that is not there") << "file://%1/gone/%2" << false;
    QTest::newRow("another machine's folder") << "file://elsewhere.invalid%1/%2" << false;
    QTest::newRow("not a file address") << "http://example.invalid%1/%2" << false;
}

void DirectSaveX11Test::rowsDroppedOnAFolderWindowAreConvertedThere() {
    QFETCH(QString, address);
    QFETCH(bool, saves);
    // The folder window speaks X, so the drag must run on the xcb platform plugin. Under another
    // platform the test fails here instead of waiting out the timeout.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    testpdf::TempDir dir;
    // Two pages of 200 by 100 points, so a run makes two images, which are counted at the end.
    const fs::path report = WritePdf(dir / "report.pdf", 2, 200, 100);
    const fs::path drop = dir / "folder window";
    fs::create_directory(drop);

    App app;
    QVERIFY(app.exposed);
    // The main window covers x 0 to 760. The folder window sits at 820,100 with a size of 200,
    // spanning 820 to 1020 and 100 to 300, so the drop point 920,200 is its centre and lies clear
    // of the main window.
    app.delegate->window()->setGeometry(0, 0, 760, 520);
    QVERIFY(app.Add({report}));
    // With per-file folders the run writes into a "report" folder inside the drop folder, which
    // the end of the test checks.
    app.SetPerFileFolders(true);
    app.Choose("destinationImageTypePopUpOutlet", kOutputPNG);
    app.Outlet<QComboBox>("imageResolutionPopUpOutlet")->setEditText("18");
    // The spy's first argument is the run's outcome, which is compared with run::kAllConverted.
    QSignalSpy ended(app.delegate.get(), &AppDelegate::conversionRunEnded);
    // The result alert is answered; the folder it offers to show is caught.
    AlertDriver alerts;
    // Takes the file URLs the program asks the desktop to open, so nothing is opened outside the
    // test.
    runtest::UrlCatcher urls;

    const QString folder = Q(drop);
    // address and folder are captured by reference. Both outlive folderWindow, whose destructor
    // joins the thread that calls this.
    DirectSaveFolderWindow folderWindow(
        [&](const QString& name) {
            // The folder keeps its "/" separators but other characters are encoded; the name is
            // encoded fully. "folder window" becomes "folder%20window".
            return address.arg(QString::fromUtf8(QUrl::toPercentEncoding(folder, "/")),
                               QString::fromUtf8(QUrl::toPercentEncoding(name)))
                .toUtf8();
        },
        820, 100);
    QTRY_VERIFY(folderWindow.ready());
    // A short pause after the window is ready, before the gesture starts.
    QTest::qWait(200);

    auto* table = app.Outlet<QTableView>("imageListTable");
    QWidget* viewport = table->viewport();
    // The press lands on the centre of row 0, column 2, the file just added.
    const QPoint start = table->visualRect(app.model()->index(0, 2)).center();
    // The drop point in global coordinates is the folder window's centre; it is turned into the
    // viewport's coordinates for QTest.
    const QPoint over = viewport->mapFromGlobal(QPoint(920, 200));
    // The drag runs its own loop from a move on: each step of the gesture has a timer of its
    // own, which fires from there, as the pointer would move.
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Eight moves 80 ms apart along a straight line: step 4, at 320 ms, puts the pointer halfway,
    // and step 8, at 640 ms, on the drop point.
    for (int step = 1; step <= 8; ++step)
        QTimer::singleShot(80 * step, viewport, [=] { QTest::mouseMove(viewport, start + (over - start) * step / 8); });
    // Released at 960 ms, 320 ms after the last move, over the folder window.
    QTimer::singleShot(80 * 12, viewport, [=] { QTest::mouseRelease(viewport, Qt::LeftButton, {}, over); });
    // The whole exchange, up to XdndFinished, may take up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(folderWindow.finished(), 20000);
    QVERIFY(folderWindow.offeredDirectSave());
    // The name offered is the file's name without its ".pdf".
    QCOMPARE(folderWindow.offeredName(), std::string("report"));
    if (!saves) {
        // Refused: no run, nothing written, nothing reported.
        QCOMPARE(folderWindow.answer(), std::string("E"));
        // A short wait, so that a run the drop started late would still show in the checks below.
        QTest::qWait(300);
        QVERIFY(!app.delegate->currentRun());
        QCOMPARE(ended.count(), 0);
        QVERIFY(Entries(drop).empty());
        QCOMPARE(alerts.count(), 0);
        return;
    }
    QCOMPARE(folderWindow.answer(), std::string("S"));
    // A run into the folder window's folder, as Convert would make.
    QVERIFY(app.WaitForRunEnd(ended));
    QCOMPARE(ended.first().first().toInt(), run::kAllConverted);
    // Only the per-file folder appears in the drop folder, and it holds one image per page.
    QCOMPARE(Entries(drop), (std::set<std::string>{"report"}));
    QCOMPARE(Entries(drop / "report").size(), std::size_t{2});
    // QTRY_COMPARE, because the result alert can come after the run's end signal.
    QTRY_COMPARE(alerts.count(), 1);
}

QTEST_MAIN(DirectSaveX11Test)
#include "DirectSaveX11Test.moc"
