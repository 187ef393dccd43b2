// SPDX-License-Identifier: GPL-3.0-or-later
// A sound server that takes the program's connections and never answers
// them (a hung server, or one stopped by SIGSTOP): the watch of the output
// tells "no sound server" long before libpulse's own 30 s, and neither the
// watch nor a ring that waits for the server holds the program's close.

#include "media/MediaPlayer.h"
#include "media/OutputWatch.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

enum class Silence { NeverAccepted, AcceptedNeverRead };
Q_DECLARE_METATYPE(Silence)

namespace {

// libpulse gives up a connection that was never answered after 30 s; each
// wait here is well short of it (and well above what the program takes).
constexpr int BeforeLibpulseGivesUp = 20000;

// A unix socket that takes connections and says nothing: either the kernel
// completes them into the listening queue and nobody accepts them, or they
// are accepted (while the test's event loop runs) and never read.
class SilentServer
{
public:
    SilentServer(const QString &path, Silence silence)
    {
        if (silence == Silence::AcceptedNeverRead) {
            QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
                while (QLocalSocket *taken = m_server.nextPendingConnection())
                    m_taken.emplace_back(taken);
            });
            m_listening = m_server.listen(path);
            return;
        }
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::copy(name.begin(), name.end(), address.sun_path);
        m_listening = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_fd, 64) == 0;
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool listening() const { return m_listening; }

private:
    int m_fd = -1;
    QLocalServer m_server;
    std::vector<std::unique_ptr<QLocalSocket>> m_taken;
    bool m_listening = false;
};

} // namespace

class TestHungServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The server is only ever the test's: none from an X display's
        // properties, the user's runtime folder or a started one.
        qunsetenv("DISPLAY");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        qputenv("PULSE_CLIENTCONFIG", "/dev/null");
    }

    void init()
    {
        QFETCH(Silence, silence);
        const QString socket = m_dir.filePath(QStringLiteral("native-%1").arg(++m_count));
        m_server = std::make_unique<SilentServer>(socket, silence);
        QVERIFY(m_server->listening());
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    }

    void cleanup() { m_server.reset(); }

    void watchTellsNoServer_data() { rows(); }
    void watchTellsNoServer()
    {
        // Its own bound, short here (the program's is a few seconds), not
        // libpulse's 30 s.
        PulseConnection::Timeouts quick;
        quick.answer = 500ms;
        QElapsedTimer took;
        took.start();
        auto watch = std::make_unique<OutputWatch>(quick);
        QTRY_COMPARE_WITH_TIMEOUT(watch->unheard(), OutputWatch::noServerText(), BeforeLibpulseGivesUp);
        qInfo("\"no sound server\" after %lld ms", took.elapsed());
        // A ring asked of it meanwhile, and its end, change nothing of that.
        RingLoudness &ring = *watch;
        ring.ringStarted();
        ring.ringEnded();
        watch.reset();
    }

    // A watch still waiting for the server's answer goes at once.
    void watchGoesWhileAwaiting_data() { rows(); }
    void watchGoesWhileAwaiting()
    {
        PulseConnection::Timeouts slow;
        slow.answer = 60s;
        auto watch = std::make_unique<OutputWatch>(slow);
        RingLoudness &ring = *watch;
        ring.ringStarted();
        QTest::qWait(200);
        QCOMPARE(watch->unheard(), QString());
        QElapsedTimer took;
        took.start();
        watch.reset();
        QVERIFY2(took.elapsed() < BeforeLibpulseGivesUp, qPrintable(QString::number(took.elapsed())));
    }

    // A ring whose stream waits for the server: its close is not held for
    // the player's whole wait (a minute here), nor for libpulse's 30 s.
    void ringClosesWhileAwaiting_data() { rows(); }
    void ringClosesWhileAwaiting()
    {
        PlayerTimeouts patient;
        patient.settle = 60s;
        patient.exit = 60s;
        auto player = std::make_unique<MediaPlayer>(patient);
        player->setFileName(TOVARO_TEST_DATA "/tone.wav");
        player->open();
        player->play();
        QTest::qWait(300); // its stream waits for the server
        QElapsedTimer took;
        took.start();
        player->close();
        QVERIFY2(took.elapsed() < BeforeLibpulseGivesUp, qPrintable(QString::number(took.elapsed())));
        qInfo("closed in %lld ms", took.elapsed());
        took.restart();
        player.reset();
        QVERIFY2(took.elapsed() < BeforeLibpulseGivesUp, qPrintable(QString::number(took.elapsed())));
    }

private:
    static void rows()
    {
        QTest::addColumn<Silence>("silence");
        QTest::newRow("never accepted") << Silence::NeverAccepted;
        QTest::newRow("accepted, never read") << Silence::AcceptedNeverRead;
    }

    QTemporaryDir m_dir;
    int m_count = 0;
    std::unique_ptr<SilentServer> m_server;
};

QTEST_GUILESS_MAIN(TestHungServer)
#include "tst_hungserver.moc"
