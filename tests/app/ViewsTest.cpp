// The small views: the busy overlay, the centred cell, the toolbar's validation rule, the
// stepper, and the images drawn from the bundled PDFs.

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "BundleImages.h"
#include "OVXValidatedViewToolbar.h"
#include "ProgressHUDView.h"
#include "Stepper.h"
#include "VerticallyCenteredTextFieldCell.h"
#include "platform/Resources.h"

class ViewsTest : public QObject {
    Q_OBJECT
private slots:
    void overlayTakesTheClicks();
    void overlayShowsSpinnerOrMessage();
    void overlayShadow();
    void spinnerTurnsWhileTheMainThreadIsBlocked();
    void centredTextRect_data();
    void centredTextRect();
    void toolbarValidation();
    void stepperStaysInRange();
    void toolbarImagesAreDrawn_data();
    void toolbarImagesAreDrawn();
    void missingImageGivesNoIcon();
    void applicationIconIsInstalledBesideTheResources();
};

namespace {
int AlphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }
}  // namespace

// The overlay and the list share grid cell (0, 0), so the overlay covers the list exactly; it is
// created after the list, so as the later sibling it lies on top of it.
void ViewsTest::overlayTakesTheClicks() {
    QWidget window;
    window.resize(300, 240);
    auto* stack = new QGridLayout(&window);
    auto* list = new QListWidget(&window);
    for (int i = 0; i < 6; ++i) list->addItem(QStringLiteral("row %1").arg(i));
    auto* overlay = new ProgressHUDView(&window);
    stack->addWidget(list, 0, 0);
    stack->addWidget(overlay, 0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Row 2's centre is mapped from the list's viewport into the window, because the clicks below
    // are sent to the window handle and take window coordinates.
    const QRect row = list->visualItemRect(list->item(2));
    const QPoint inWindow = list->viewport()->mapTo(&window, row.center());
    // The click is delivered as the window system delivers it: to whatever lies at that point.
    overlay->StartAddSpinning();
    QVERIFY(overlay->isVisible());
    // Both a single and a double click go to the covered point; if either got through to the list,
    // row 2 would be selected and the check below would fail.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow);
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, inWindow);
    QVERIFY(list->selectedItems().isEmpty());

    // Once hidden, the overlay no longer covers the list: one click at the same point now selects
    // exactly one row, and that it is row 2 shows the point really lay on that row.
    overlay->StopAddSpinning();
    QVERIFY(!overlay->isVisible());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow);
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), QStringLiteral("row 2"));
}

// The overlay starts hidden, and it has two modes that exclude each other: spinning shows and
// animates the indicator, while a message shows the text field and hides the indicator.
void ViewsTest::overlayShowsSpinnerOrMessage() {
    QWidget window;
    window.resize(200, 200);
    auto* overlay = new ProgressHUDView(&window);
    overlay->resize(window.size());
    window.show();
    QVERIFY(!overlay->isVisible());
    QVERIFY(!overlay->spinProgressIndicator()->isVisible());

    overlay->StartAddSpinning();
    QVERIFY(overlay->isVisible());
    QVERIFY(overlay->spinProgressIndicator()->isVisible());
    QVERIFY(overlay->spinProgressIndicator()->isAnimating());
    overlay->StopAddSpinning();
    QVERIFY(!overlay->isVisible());
    QVERIFY(!overlay->spinProgressIndicator()->isAnimating());

    // The message holds both markup and a printf-style "%d"; the equal text and the plain-text
    // format show it is displayed as written, with nothing interpreted.
    const QString message = QStringLiteral("<b>100%d</b>");
    overlay->SetMessageString(message);
    QVERIFY(overlay->isVisible());
    QVERIFY(!overlay->spinProgressIndicator()->isVisible());
    QVERIFY(overlay->messageTextField()->isVisible());
    QCOMPARE(overlay->messageTextField()->text(), message);
    QCOMPARE(overlay->messageTextField()->textFormat(), Qt::PlainText);
    // Removing the message hides the whole overlay as well as the field.
    overlay->removeMessageString();
    QVERIFY(!overlay->isVisible());
    QVERIFY(!overlay->messageTextField()->isVisible());
}

void ViewsTest::overlayShadow() {
    // A square of 200: clear at the centre, 75 % black 200 points from it; the corners, about
    // 141 points away, are only partly dark.
    ProgressHUDView overlay;
    overlay.resize(200, 200);
    QImage image(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    overlay.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    QVERIFY(AlphaAt(image, 100, 100) <= 2);
    // Worked value: the corner pixel's centre (0.5, 0.5) lies hypot(99.5, 99.5) ≈ 140.7 from the
    // centre, and a linear ramp up to 0.75 × 255 = 191.25 at radius 200 gives ≈ 134.6 there,
    // allowed to differ by 4.
    const double corner = 0.75 * 255 * std::hypot(99.5, 99.5) / 200.0;
    QVERIFY2(std::abs(AlphaAt(image, 0, 0) - corner) <= 4, qPrintable(QString::number(AlphaAt(image, 0, 0))));
    // 191 is the end alpha, so this shows the corner is not yet at the full end colour.
    QVERIFY(AlphaAt(image, 0, 0) < 191);
    // The middle of the top edge is only 99.5 from the centre, so at ≈ 95 it must be lighter than
    // the corner.
    QVERIFY(AlphaAt(image, 100, 0) < AlphaAt(image, 0, 0));

    // Beyond the end radius the end colour goes on.
    const QRadialGradient gradient = ProgressHUDView::DimmingGradient(QSizeF(200, 200));
    QCOMPARE(gradient.radius(), 200.0);
    QCOMPARE(gradient.center(), QPointF(100, 100));
    QCOMPARE(gradient.spread(), QGradient::PadSpread);
    // On a 500 square, pixel (499, 499) lies hypot(399.5, 399.5) ≈ 565 from (100, 100), far past
    // the radius of 200, so with pad spread it keeps the end alpha of 191.
    QImage wide(500, 500, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    QPainter painter(&wide);
    painter.fillRect(wide.rect(), gradient);
    painter.end();
    QVERIFY(std::abs(AlphaAt(wide, 499, 499) - 191) <= 1);
}

void ViewsTest::spinnerTurnsWhileTheMainThreadIsBlocked() {
    QWidget window;
    window.resize(300, 240);
    auto* stack = new QGridLayout(&window);
    auto* list = new QListWidget(&window);
    for (int i = 0; i < 6; ++i) list->addItem(QStringLiteral("row %1").arg(i));
    auto* overlay = new ProgressHUDView(&window);
    stack->addWidget(list, 0, 0);
    stack->addWidget(overlay, 0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The main thread blocks from the moment the spinning starts, as it does when work begins
    // straight away: the first picture of the background is all the thread has.
    overlay->StartAddSpinning();
    // Up to 50 polls of 20 ms give the spinner one second to produce its first frame. The test
    // thread only sleeps, so any frame that appears was made without the main thread handling
    // events.
    SpinningIndicator* spinner = overlay->spinProgressIndicator();
    for (int i = 0; i < 50 && spinner->latestFrame().isNull(); ++i) QThread::msleep(20);
    QVERIFY(!spinner->latestFrame().isNull());

    // The main thread sleeps and handles no events: the steps go on, each drawn over the list.
    int step = spinner->step();
    QImage frame = spinner->latestFrame();
    // Three times over, 400 ms of sleep must both advance the step and change the picture; if
    // either stood still, the animation would depend on the main thread's event loop.
    for (int i = 0; i < 3; ++i) {
        QThread::msleep(400);
        QVERIFY2(spinner->step() != step, qPrintable(QString::number(step)));
        const QImage next = spinner->latestFrame();
        QVERIFY(next != frame);
        step = spinner->step();
        frame = next;
    }
    // The frame is held in device pixels, so its size is the widget's logical size times the
    // device pixel ratio.
    QCOMPARE(frame.size(), spinner->size() * spinner->devicePixelRatio());
    // The centre, between the spokes' inner ends, shows the list's background under the barely
    // begun shadow.
    const int centre = qGray(frame.pixel(frame.width() / 2, frame.height() / 2));
    QVERIFY2(std::abs(centre - qGray(list->palette().color(QPalette::Base).rgb())) <= 12, qPrintable(QString::number(centre)));

    // Once stopped, the step must stay the same through 250 ms, which shows the animation really
    // ends rather than just being hidden.
    overlay->StopAddSpinning();
    step = spinner->step();
    QThread::msleep(250);
    QCOMPARE(spinner->step(), step);
}

// Worked rows: a cell at y 100 and 30 high with text 16 high leaves (30 − 16) / 2 = 7, so the text
// is drawn at y 107. Text as tall as the cell, or taller, keeps the frame unchanged. With a
// difference of 15, the offset is 7.5 and is not rounded.
void ViewsTest::centredTextRect_data() {
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<qreal>("textHeight");
    QTest::addColumn<QRectF>("drawn");
    QTest::newRow("cell 30, text 16") << QRectF(10, 100, 80, 30) << 16.0 << QRectF(10, 107, 80, 16);
    QTest::newRow("text fills the cell") << QRectF(0, 0, 50, 20) << 20.0 << QRectF(0, 0, 50, 20);
    QTest::newRow("text taller than the cell") << QRectF(0, 40, 50, 20) << 30.0 << QRectF(0, 40, 50, 20);
    QTest::newRow("odd difference") << QRectF(0, 0, 10, 31) << 16.0 << QRectF(0, 7.5, 10, 16);
}

void ViewsTest::centredTextRect() {
    QFETCH(QRectF, frame);
    QFETCH(qreal, textHeight);
    QFETCH(QRectF, drawn);
    QCOMPARE(VerticallyCenteredTextFieldCell::CenteredTextRect(frame, textHeight), drawn);
}

void ViewsTest::toolbarValidation() {
    OVXValidatedViewToolbar toolbar;
    auto* loose = new QToolButton(&toolbar);  // a button without a command
    auto* plain = new QToolButton(&toolbar);
    auto* judged = new QToolButton(&toolbar);
    QAction plainCommand(QStringLiteral("plain"));
    QAction judgedCommand(QStringLiteral("judged"));
    plain->setDefaultAction(&plainCommand);
    judged->setDefaultAction(&judgedCommand);
    QAction* looseItem = toolbar.addWidget(loose);
    QAction* plainItem = toolbar.addWidget(plain);
    QAction* judgedItem = toolbar.addWidget(judged);
    toolbar.show();

    // Both are disabled beforehand, so validation is seen to re-enable the button that has a
    // command and to leave alone the one that has none.
    loose->setEnabled(false);
    plainCommand.setEnabled(false);
    // Without a validator: a button with a command is enabled, one without stays as it was.
    toolbar.validateVisibleItems();
    QVERIFY(!loose->isEnabled());
    QVERIFY(plain->isEnabled() && plainItem->isEnabled() && plainCommand.isEnabled());

    // With a validator, it decides for every button with a command.
    toolbar.setValidator([&](const QAction* command) { return command != &judgedCommand; });
    toolbar.validateVisibleItems();
    QVERIFY(plain->isEnabled());
    QVERIFY(!judged->isEnabled() && !judgedItem->isEnabled() && !judgedCommand.isEnabled());
    QVERIFY(!loose->isEnabled());
    // The toolbar's own item for the loose button stays enabled: only its widget was disabled by
    // hand, and validation does not touch it.
    QVERIFY(looseItem->isEnabled());

    // Hidden items are not validated.
    judgedItem->setVisible(false);
    toolbar.setValidator([](const QAction*) { return true; });
    toolbar.validateVisibleItems();
    QVERIFY(!judgedCommand.isEnabled());
}

void ViewsTest::stepperStaysInRange() {
    Stepper stepper;
    stepper.setRange(1, 3);
    stepper.setValue(1);
    QSignalSpy changed(&stepper, &Stepper::valueChanged);
    // Stepping down at the minimum keeps the value at 1 and emits no change.
    stepper.stepDown();
    QCOMPARE(stepper.value(), 1);
    QCOMPARE(changed.count(), 0);
    // Three steps up from 1 give 2, then 3, then stay clamped at 3, so only two changes are
    // signalled.
    stepper.stepUp();
    stepper.stepUp();
    stepper.stepUp();
    QCOMPARE(stepper.value(), 3);
    QCOMPARE(changed.count(), 2);
    // A value beyond the range leaves the stepper at its maximum.
    stepper.setValue(50);
    QCOMPARE(stepper.value(), 3);
    // The up button is found by its object name; disabling the stepper also disables its child
    // buttons, as Qt does for any disabled parent.
    auto* up = stepper.findChild<QToolButton*>(QStringLiteral("stepUpButton"));
    QVERIFY(up);
    stepper.setEnabled(false);
    QVERIFY(!up->isEnabled());
}

void ViewsTest::toolbarImagesAreDrawn_data() {
    QTest::addColumn<QString>("name");
    // Each row is named after the bundled PDF it draws.
    for (const char* name : {"Add.pdf", "Remove.pdf", "RemoveAll.pdf", "Convert.pdf", "ConvertAll.pdf", "Rating.pdf", "Help.pdf"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void ViewsTest::toolbarImagesAreDrawn() {
    QFETCH(QString, name);
    // The resource must resolve to a non-empty path before it is drawn.
    const auto path = platform::ResourcePath(name.toStdString());
    QVERIFY2(!path.empty(), qPrintable(name));
    const QImage grey = RenderPdfPage(path, 64);
    QCOMPARE(grey.size(), QSize(64, 64));
    // Ink somewhere, white paper elsewhere.
    int dark = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) dark += qGray(grey.pixel(x, y)) < 128;
    // Out of 64 × 64 = 4096 pixels, more than 204 (a twentieth) must be dark and fewer than 2048
    // (half), so a blank page fails and so does one that is all ink.
    QVERIFY2(dark > 64 * 64 / 20 && dark < 64 * 64 / 2, qPrintable(QString::number(dark)));

    // As a template: black ink becomes the colour, white paper transparent.
    const QImage tinted = TintTemplate(grey, QColor(200, 0, 0));
    // The top-left corner is paper, so after tinting it must be fully transparent.
    QCOMPARE(qAlpha(tinted.pixel(0, 0)), 0);
    QPalette palette;
    // The icon is built from the palette and must also give a disabled-state pixmap at 32 px.
    const QIcon icon = LoadToolbarImage(name, palette);
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(32, 32, QIcon::Disabled).isNull());
}

// Three ways of failing, each giving a null result: an unknown resource name, an empty path, and a
// file that exists but is not a PDF.
void ViewsTest::missingImageGivesNoIcon() {
    QVERIFY(LoadToolbarImage(QStringLiteral("NoSuchImage.pdf"), QPalette()).isNull());
    QVERIFY(RenderPdfPage({}, 32).isNull());
    // A file that is not a PDF.
    QVERIFY(RenderPdfPage(platform::ResourcePath("ImageExtension.plist"), 32).isNull());
}

void ViewsTest::applicationIconIsInstalledBesideTheResources() {
    const QIcon icon = ApplicationIcon();
    QVERIFY(!icon.isNull());
    // The installed icon offers exactly three sizes.
    QCOMPARE(icon.availableSizes().size(), 3);
    const QImage large = icon.pixmap(256, 256).toImage();
    QCOMPARE(large.size(), QSize(256, 256));
    // Transparent corners around an opaque tile.
    QCOMPARE(qAlpha(large.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(large.pixel(128, 60)), 255);
}

// QTEST_MAIN supplies main() and the application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
