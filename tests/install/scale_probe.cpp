// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the program's window as the program does (same window, same icon,
// the real clock, error report, file dialog and player) on the display it is given,
// waits until the window is up and filled, then writes what a user would see
// of each caption as JSON on standard output: the text's width and height in
// its font against the room its control gives it. With a file name as its
// argument it also saves a picture of the window there, at device resolution.

#include "app/AppIdentity.h"
#include "app/ProgramServices.h"
#include "ui/DiVado.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include <cstdio>

namespace {

QJsonObject caption(const QWidget *control, const QString &text, const QRect &room)
{
    const QFontMetrics metrics = control->fontMetrics();
    return {
        {QStringLiteral("name"), control->objectName()},
        {QStringLiteral("text"), text},
        {QStringLiteral("textWidth"), metrics.horizontalAdvance(text)},
        {QStringLiteral("textHeight"), metrics.height()},
        {QStringLiteral("inkHeight"), metrics.tightBoundingRect(text).height()},
        {QStringLiteral("roomWidth"), room.width()},
        {QStringLiteral("roomHeight"), room.height()},
    };
}

QJsonArray rect(const QRect &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setApplicationIdentity();

    ProgramServices services;
    TForm1 form(services.forWindow());
    form.show();

    QJsonObject out;
    const auto *status = form.findChild<QLabel *>(QStringLiteral("Label1"));
    // Bounds, not delays: on a loaded machine a window whose map request
    // the window manager lost was never exposed (see XServer); what the
    // report says tells that from a slow start.
    QElapsedTimer waited;
    waited.start();
    const bool exposed = QTest::qWaitForWindowExposed(&form, 60000);
    const bool filled = exposed && QTest::qWaitFor([&] { return status && !status->text().isEmpty(); }, 30000);
    out[QStringLiteral("shown")] = exposed && filled;
    out[QStringLiteral("exposed")] = exposed;
    out[QStringLiteral("waitedMs")] = qint64(waited.elapsed());
    QTest::qWait(200);

    const qreal ratio = form.windowHandle()->devicePixelRatio();
    out[QStringLiteral("pixelRatio")] = ratio;
    out[QStringLiteral("width")] = form.width();
    out[QStringLiteral("height")] = form.height();

    // Where each control sits in the window, to find captions that run into
    // another control or out of the window.
    QJsonObject controls;
    for (const QWidget *child : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            controls[child->objectName()] = rect(child->geometry());
    }
    out[QStringLiteral("controls")] = controls;

    QJsonArray captions;
    for (const QLabel *label : form.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            captions << caption(label, label->text(), label->contentsRect());
    }
    for (const QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        // A push button draws its caption inside its margins.
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        captions << caption(button, button->text(), button->contentsRect().adjusted(margin, 0, -margin, 0));
    }
    for (const QComboBox *box : form.findChildren<QComboBox *>()) {
        // Each entry, shown in the list's edit field.
        const QLineEdit *edit = box->lineEdit();
        const QRect room = edit ? edit->contentsRect() : box->contentsRect();
        for (int i = 0; i < box->count(); ++i)
            captions << caption(box, box->itemText(i), room);
    }
    out[QStringLiteral("captions")] = captions;

    // The window's icon as the desktop asks for it: 32 points at this ratio.
    const QPixmap icon = QGuiApplication::windowIcon().pixmap(QSize(32, 32), ratio);
    out[QStringLiteral("iconPixels")] = icon.width();

    if (argc > 1)
        form.grab().save(QString::fromLocal8Bit(argv[1]));

    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
