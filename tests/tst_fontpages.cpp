// SPDX-License-Identifier: GPL-3.0-or-later
// Giving back the pages of the font files once the window is drawn: which
// mappings qualify (clean, read-only font files and fontconfig caches, never
// writable or anonymous memory, never libraries), that their resident pages
// really go, that the others stay, and that a drawn window gives back its
// fonts.

#include "platform/FontPages.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Resident KiB of the mappings listed in /proc/self/smaps that contain
// `which` picks by start address and path.
qint64 residentKiB(const std::function<bool(quintptr start, const QByteArray &path)> &which)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool counting = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const quintptr start = fields[0].split('-')[0].toULongLong(nullptr, 16);
            counting = which(start, fields.size() >= 6 ? fields[5] : QByteArray());
        } else if (counting && line.startsWith("Rss:")) {
            total += fields.value(1).toLongLong();
        }
    }
    return total;
}

qint64 residentKiBAt(const void *address)
{
    return residentKiB([address](quintptr start, const QByteArray &) { return start == quintptr(address); });
}

// A file of `size` bytes, mapped whole with `protection`, every page read.
struct Mapped
{
    void *address = MAP_FAILED;
    size_t size = 0;
    ~Mapped()
    {
        if (address != MAP_FAILED)
            ::munmap(address, size);
    }
};

void mapAndTouch(Mapped &m, const QString &path, size_t size, int protection, int flags)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(file.write(QByteArray(qsizetype(size), 'x')) == qint64(size));
    file.flush();
    m.size = size;
    m.address = ::mmap(nullptr, size, protection, flags, file.handle(), 0);
    QVERIFY(m.address != MAP_FAILED);
    volatile char sum = 0;
    for (size_t i = 0; i < size; i += 4096)
        sum = char(sum + static_cast<const char *>(m.address)[i]);
    Q_UNUSED(sum);
}

} // namespace

class TestFontPages : public QObject
{
    Q_OBJECT

private slots:
    void whichMappings_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("givenBack");
        // clang-format off
        QTest::newRow("CJK font, read-only") << QByteArray("7f10a000-7f13a000 r--p 00000000 fe:01 1234 /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc") << true;
        QTest::newRow("TrueType, shared") << QByteArray("7f10a000-7f10b000 r--s 00000000 fe:01 1234 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") << true;
        QTest::newRow("upper-case suffix") << QByteArray("7f10a000-7f10b000 r--p 00000000 fe:01 1234 /home/u/.fonts/X.OTF") << true;
        QTest::newRow("fontconfig cache") << QByteArray("7f10a000-7f10b000 r--s 00000000 fe:01 99 /var/cache/fontconfig/3830d5c3ddfd5cd38a049b759396e72e-le64.cache-7") << true;
        QTest::newRow("user's fontconfig cache") << QByteArray("7f10a000-7f10b000 r--p 00000000 fe:01 99 /root/.cache/fontconfig/abc-le64.cache-8") << true;
        QTest::newRow("writable font mapping") << QByteArray("7f10a000-7f10b000 rw-p 00000000 fe:01 1234 /usr/share/fonts/x.ttf") << false;
        QTest::newRow("executable") << QByteArray("7f10a000-7f10b000 r-xp 00000000 fe:01 1234 /usr/share/fonts/x.ttf") << false;
        QTest::newRow("library") << QByteArray("7f10a000-7f10b000 r--p 00000000 fe:01 77 /usr/lib/x86_64-linux-gnu/libfreetype.so.6.18.3") << false;
        QTest::newRow("fontconfig's library") << QByteArray("7f10a000-7f10b000 r--p 00000000 fe:01 77 /usr/lib/x86_64-linux-gnu/libfontconfig.so.1.12.0") << false;
        QTest::newRow("fontconfig's configuration") << QByteArray("7f10a000-7f10b000 r--p 00000000 fe:01 77 /etc/fonts/fonts.conf") << false;
        QTest::newRow("anonymous") << QByteArray("7f10a000-7f10b000 r--p 00000000 00:00 0 ") << false;
        QTest::newRow("heap") << QByteArray("5581a000-5583b000 rw-p 00000000 00:00 0 [heap]") << false;
        QTest::newRow("deleted font") << QByteArray("7f10a000-7f10b000 r--p 00000000 fe:01 1234 /tmp/x.ttf (deleted)") << false;
        QTest::newRow("not a mapping") << QByteArray("garbage.ttf") << false;
        QTest::newRow("empty range") << QByteArray("7f10b000-7f10a000 r--p 00000000 fe:01 1234 /tmp/x.ttf") << false;
        // clang-format on
    }
    void whichMappings()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, givenBack);
        const QList<MappedFile> found = fontMappings("5581a000-5583b000 rw-p 00000000 00:00 0 [heap]\n" + line + '\n');
        QCOMPARE(found.size(), givenBack ? 1 : 0);
        if (givenBack)
            QVERIFY(line.endsWith(found[0].path));
    }

    // A font file's pages go; a writable mapping of a font file and
    // anonymous memory keep theirs.
    void pagesOfFontFilesGoBack()
    {
        QTemporaryDir dir;
        const size_t size = 2 * 1024 * 1024;
        Mapped font;
        Mapped writable;
        Mapped other;
        mapAndTouch(font, dir.filePath(QStringLiteral("Caption.ttc")), size, PROT_READ, MAP_PRIVATE);
        mapAndTouch(writable, dir.filePath(QStringLiteral("Other.ttf")), size, PROT_READ | PROT_WRITE, MAP_SHARED);
        mapAndTouch(other, dir.filePath(QStringLiteral("song.mp3")), size, PROT_READ, MAP_PRIVATE);
        if (QTest::currentTestFailed())
            return;
        void *anonymous = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(anonymous != MAP_FAILED);
        memset(anonymous, 1, size);
        QCOMPARE(residentKiBAt(font.address), qint64(size / 1024));

        const qint64 advised = giveBackFontPages();
        if (advised < 0) {
            ::munmap(anonymous, size);
            QSKIP("this kernel cannot page out (MADV_PAGEOUT came with Linux 5.4)");
        }
        QVERIFY(advised >= qint64(size));
        QCOMPARE(residentKiBAt(font.address), 0);
        QCOMPARE(residentKiBAt(writable.address), qint64(size / 1024));
        QCOMPARE(residentKiBAt(other.address), qint64(size / 1024));
        QCOMPARE(residentKiBAt(anonymous), qint64(size / 1024));
        // What went is read in again when it is needed.
        QCOMPARE(static_cast<const char *>(font.address)[size - 1], 'x');
        ::munmap(anonymous, size);
    }

    // A drawn window: a moment after its first paint, the pages of the font
    // file it was drawn with are no longer resident. The program sees only a
    // private copy of a font (see main()): pages that another process maps
    // too are left to it, so a shared system font would prove nothing.
    void drawnWindowGivesBackItsFont()
    {
        if (m_fontFile.isEmpty())
            QSKIP("DejaVu Sans is not installed (fonts-dejavu-core)");
        const QByteArray fontFile = m_fontFile.toLocal8Bit();
        const auto fontKiB = [&fontFile] {
            return residentKiB([&fontFile](quintptr, const QByteArray &path) { return path == fontFile; });
        };

        QLabel window(QStringLiteral("Alarm 07:05 wake.mp3"));
        window.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
        giveBackFontPagesAfterFirstPaint(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY2_WITH_TIMEOUT(fontKiB() > 0, "the window was not drawn with the font", 2000);
        if (::madvise(nullptr, 0, 21 /* MADV_PAGEOUT */) != 0 && errno == EINVAL)
            QSKIP("this kernel cannot page out (MADV_PAGEOUT came with Linux 5.4)");
        QTRY_COMPARE_WITH_TIMEOUT(fontKiB(), 0, 5000);
    }

public:
    explicit TestFontPages(const QString &fontFile) : m_fontFile(fontFile) {}

private:
    QString m_fontFile;
};

// The test's fonts: fontconfig is shown one font file only, a private copy,
// with a cache of its own.
int main(int argc, char *argv[])
{
    QTemporaryDir fonts;
    const QString system = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QString fontFile;
    if (QFile::exists(system) && QFile::copy(system, fonts.filePath(QStringLiteral("Caption.ttf")))) {
        fontFile = fonts.filePath(QStringLiteral("Caption.ttf"));
        QFile conf(fonts.filePath(QStringLiteral("fonts.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return 1;
        conf.write(QStringLiteral(
            "<?xml version=\"1.0\"?>\n<fontconfig><dir>%1</dir><cachedir>%1/cache</cachedir></fontconfig>\n")
                       .arg(fonts.path())
                       .toUtf8());
        conf.close();
        qputenv("FONTCONFIG_FILE", conf.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    TestFontPages test(fontFile);
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fontpages.moc"
