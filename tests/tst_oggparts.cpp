// SPDX-License-Identifier: GPL-3.0-or-later
// Where the parts of a chained Ogg begin, from the pages' headers alone, and
// within half of the budget of bytes the reading may take.

#include "media/OggParts.h"
#include "media/SoundSource.h"

#include <QList>
#include <QtTest>

namespace {

// One Ogg page: its header (beginning a stream or not) and a body of `body`
// bytes in segments of at most 255.
QByteArray page(bool beginsStream, int body)
{
    QByteArray header("OggS", 4);
    header += char(0);                          // version
    header += char(beginsStream ? 0x02 : 0x00); // flags
    header += QByteArray(8 + 4 + 4 + 4, '\0');  // granule, serial, sequence, checksum
    QByteArray segments;
    for (int left = body; left > 0 || segments.isEmpty(); left -= 255)
        segments += char(std::min(left, 255));
    header += char(segments.size());
    return header + segments + QByteArray(body, 'x');
}

struct Pages
{
    QByteArray bytes;
    QList<qint64> marks; // where the pages marked with mark() begin
    Pages &add(bool beginsStream, int body = 100)
    {
        bytes += page(beginsStream, body);
        return *this;
    }
    Pages &mark()
    {
        marks << bytes.size();
        return *this;
    }
};

} // namespace

class TestOggParts : public QObject
{
    Q_OBJECT
private slots:
    void scan_data();
    void scan();
    void aScanTakesAtMostHalfTheBudget();
};

void TestOggParts::scan_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<int>("streams");

    const auto row = [](const char *name, const Pages &pages, int streams) {
        QTest::newRow(name) << pages.bytes << (QList<qint64>{0} + pages.marks) << streams;
    };
    row("one stream", Pages().add(true).add(false).add(false, 600), 1);
    row("two parts", Pages().add(true).add(false).mark().add(true).add(false), 1);
    row("three parts", Pages().add(true).add(false).mark().add(true).add(false).mark().add(true).add(false), 1);
    // A video's picture and sound begin together: one part of two streams.
    row("two streams", Pages().add(true).add(true).add(false).add(false), 2);
    // Only the first part's streams are counted.
    row("a second part of two streams", Pages().add(true).add(false).mark().add(true).add(true).add(false), 1);
    // A stream that begins where a part has had no data yet is one more stream of it.
    row("a part with no data", Pages().add(true).add(true), 2);
    row("no stream begins", Pages().add(false).add(false), 0);
    {
        Pages junk = Pages().add(true).add(false);
        junk.bytes += "this is no page, and what follows is not read";
        junk.add(true).add(false);
        row("pages after bytes that are no page", junk, 1);
    }
    {
        Pages cut = Pages().add(true).add(false).mark().add(true);
        cut.bytes.chop(cut.bytes.size() - cut.marks.last() - 20); // inside the next header
        cut.marks.clear();
        row("a header cut short", cut, 1);
    }
    {
        // The next part's header is whole, its segment table cut short.
        Pages cut = Pages().add(true).add(false);
        const qint64 next = cut.bytes.size();
        cut.add(true, 1000);
        cut.bytes.truncate(next + 28);
        row("a segment table cut short", cut, 1);
    }
    row("not an ogg", Pages{QByteArray("RIFF\0\0\0\0WAVE", 12), {}}, 0);
}

void TestOggParts::scan()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<qint64>, starts);
    QFETCH(int, streams);
    SoundSource source;
    source.bytes = file;
    source.size = file.size();
    source.budget = 1 << 20;
    const OggParts parts = OggParts::scan(source);
    QCOMPARE(QList<qint64>(parts.starts.begin(), parts.starts.end()), starts);
    QCOMPARE(parts.streams, streams);
    QCOMPARE(source.position, 0);
    QVERIFY(!source.overrun);
}

// A part whose first page's header lies past half the budget is not looked
// for: the rest of the file belongs to the last part found, and what the
// scan read is taken off the budget, leaving at least half of it for the
// decoding. Only the headers are read, not the pages' bodies.
void TestOggParts::aScanTakesAtMostHalfTheBudget()
{
    const Pages pages = Pages().add(true).add(false).mark().add(true).add(false).mark().add(true).add(false);
    const qint64 header = page(true, 100).size() - 100;

    // Room for three pages' headers and part of the fourth.
    const qint64 budget = 2 * (3 * header + 10);
    SoundSource source;
    source.bytes = pages.bytes;
    source.size = pages.bytes.size();
    source.budget = budget;
    const OggParts parts = OggParts::scan(source);
    QCOMPARE(QList<qint64>(parts.starts.begin(), parts.starts.end()), (QList<qint64>{0, pages.marks[0]}));
    QCOMPARE(source.budget, budget / 2);
    QVERIFY(!source.overrun);
    QCOMPARE(source.position, 0);

    // With every header in the scan's half, the third part is found, and
    // only the headers were taken off the budget.
    const qint64 enough = 2 * 6 * header;
    source.budget = enough;
    const OggParts all = OggParts::scan(source);
    QCOMPARE(QList<qint64>(all.starts.begin(), all.starts.end()), (QList<qint64>{0, pages.marks[0], pages.marks[1]}));
    QCOMPARE(source.budget, enough - 6 * header);
}

QTEST_APPLESS_MAIN(TestOggParts)
#include "tst_oggparts.moc"
