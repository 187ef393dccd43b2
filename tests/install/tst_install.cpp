// SPDX-License-Identifier: GPL-3.0-or-later
// Installing Tovaro for one user, as `make install` and `make uninstall` do,
// into a home folder of the test's own: where the files land, that the
// desktop's validators accept the entry and the metainfo, that the program
// started from its menu entry saves its settings beside the installed
// executable, that uninstalling removes exactly what was installed, that
// a system-wide prefix is refused, that neither the install nor the
// program trusts anything in the program's folder, in the folders above the
// install or in the folder it is started from that another user could have
// put there, that a folder of the install may be the user's own link, and
// that at login a systemd user manager starts the installed program, and
// starts it again after a crash only.

#include "UserManager.h"
#include "support/Files.h"
#include "support/SettingsFiles.h"
#include "support/SoundServer.h"
#include "support/XServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QLibraryInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString AppId = QStringLiteral("org.tovaro.Tovaro");

// Where an install is asked to go: a folder named in full, or one made for
// the test outside its home folder, or the home folder's parent.
enum class Target { Named, OutsideHome, HomeParent };

struct Result
{
    int exitCode = -1;
    QString output;
};

Result run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Result result;
    if (!process.waitForStarted(10000)) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    process.waitForFinished(120000);
    result.output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// Every file and link below `root`, as paths relative to it.
QSet<QString> filesBelow(const QString &root)
{
    QSet<QString> files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    return files;
}

QString readText(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}

// Writes a file, making its folders first.
bool writeText(const QString &path, const QByteArray &text)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, text);
}

// The value of `key` in a desktop entry's main group.
QString entryValue(const QString &entry, const QString &key)
{
    for (const QString &line : entry.split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

// The command an Exec value stands for, as a desktop runs it: string escapes
// undone, quoted arguments joined, field codes dropped.
QStringList execCommand(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            text += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            text += value[i];
        }
    }
    QStringList args;
    QString arg;
    bool inArg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else if (c == u'\\' && i + 1 < text.size())
                arg += text[++i];
            else if (c == u'%' && i + 1 < text.size() && text[i + 1] == u'%')
                arg += text[++i]; // a literal %, as desktops read it inside quotes too
            else
                arg += c;
        } else if (c == u'"') {
            quoted = inArg = true;
        } else if (c == u' ') {
            if (inArg)
                args << arg;
            arg.clear();
            inArg = false;
        } else if (c == u'%' && i + 1 < text.size()) {
            if (text[++i] == u'%') {
                arg += u'%';
                inArg = true;
            }
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg)
        args << arg;
    return args;
}

// The values of `key` in `section` of a systemd unit file, in order.
QStringList unitValues(const QString &unit, const QString &section, const QString &key)
{
    QStringList values;
    QString current;
    for (const QString &line : unit.split(u'\n')) {
        if (line.startsWith(u'['))
            current = line.trimmed();
        else if (current == u'[' + section + u']' && line.startsWith(key + u'='))
            values << line.mid(key.size() + 1);
    }
    return values;
}

// The program an ExecStart= value runs, as systemd reads it: a quoted word
// unquoted, its escapes undone, the specifier %% made %.
QString unitProgram(const QString &value)
{
    QString word;
    const bool quoted = value.startsWith(u'"');
    for (qsizetype i = quoted ? 1 : 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted && c == u'"')
            break;
        if (!quoted && c == u' ')
            break;
        if (c == u'\\' && i + 1 < value.size())
            word += value[++i];
        else if (c == u'%' && i + 1 < value.size() && value[i + 1] == u'%')
            word += value[++i];
        else
            word += c;
    }
    return word;
}

// Whether process `pid` holds `path` open.
bool holdsOpen(qint64 pid, const QString &path)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds + u'/' + fd).symLinkTarget() == path)
            return true;
    }
    return false;
}

const QString UnitName = AppId + QStringLiteral(".service");
// What a desktop that runs its session under systemd starts at login (as
// gnome-session's and Plasma's session targets do): graphical-session.target,
// and the units that systemd's generator made of the autostart entries.
const QByteArray SessionTarget = "[Unit]\nDescription=The test's desktop session\n"
                                 "BindsTo=graphical-session.target\nBefore=graphical-session.target\n"
                                 "Wants=xdg-desktop-autostart.target\n";
const QString SessionName = QStringLiteral("tovaro-test-session.target");

} // namespace

// Another user's doing in an install, for the refusals.
enum class Planted {
    ProgramFolderOfAnother, // lib/tovaro made first by another user, in a 1777 prefix
    ProgramFolderWorldWritable,
    ProgramFolderGroupWritable, // by a group that is not the user's alone
    ProgramOfAnother,           // lib/tovaro/tovaro replaced by another user
    BinFolderOfAnother,         // bin/ of another user, where the link goes
    ListOfAnother,              // the list of an earlier install, another user's
    ListNamingOutside           // a list of an earlier install naming a file outside the prefix
};

// An owner that is not the user who installs (the tests run as root).
constexpr uid_t OtherUser = 4321;
constexpr gid_t SharedGroup = 4400;

bool setOwner(const QString &path, uid_t uid, gid_t gid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A folder above the prefix that lets another user move the install away.
enum class Above {
    OpenToAll,     // mode 0777
    SharedGroup,   // mode 2775, of a group that is not the user's alone
    LinkOfAnother, // the user's folder reached through another user's link
    Tmp            // /tmp, open to all but sticky
};

// ~/.local/share/applications as a link, as a dotfile manager makes it.
enum class LinkedFolder {
    OwnToOwn,         // the user's link to a folder of the user's own
    OwnToAnothers,    // the user's link to a folder of another user
    AnothersToOwn,    // another user's link to the user's folder
    OwnToOwnOpenToAll // the user's link to the user's folder inside a 0777 folder
};

// How the program started at login ends.
enum class Ending {
    Segfault,    // SIGSEGV
    Abort,       // SIGABRT
    Closed,      // closed by its user: exit 0
    SessionEnds, // the desktop stops its session
    DisplayGone  // the X server went away: Qt ends the program with 1
};

// What stands where the install put its systemd user unit, at uninstall.
enum class UnitChange {
    None,          // the install's own
    OtherInstall,  // a unit that starts Tovaro of another prefix
    LinkElsewhere, // the user's own link, of the unit's name, to another unit
    OthersUnit     // the unit belongs to another user
};

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(UnitChange)
Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(Above)
Q_DECLARE_METATYPE(LinkedFolder)

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void installsForOneUser_data();
    void installsForOneUser();
    void startsFromMenuEntry();
    void installsUserUnit_data();
    void installsUserUnit();
    void restartsAfterCrashOnly_data();
    void restartsAfterCrashOnly();
    void uninstallRemovesItsOwnUnit_data();
    void uninstallRemovesItsOwnUnit();
    void uninstallRemovesWhatWasInstalled_data();
    void uninstallRemovesWhatWasInstalled();
    void refusesSystemWidePrefix_data();
    void refusesSystemWidePrefix();
    void refusesWhatOthersCanChange_data();
    void refusesWhatOthersCanChange();
    void reinstallDoesNotFollowLink();
    void uninstallTouchesOnlyItsOwn_data();
    void uninstallTouchesOnlyItsOwn();
    void loadsPluginsOfQtOnly_data();
    void loadsPluginsOfQtOnly();
    void refusesFoldersAboveOthersCanChange_data();
    void refusesFoldersAboveOthersCanChange();
    void refusesWhatAnAclLetsOthersChange_data();
    void refusesWhatAnAclLetsOthersChange();
    void takesUsersOwnLinkedFolder_data();
    void takesUsersOwnLinkedFolder();
    void loadsNoLibraryFromItsFolders_data();
    void loadsNoLibraryFromItsFolders();

private:
    // The environment of an install: the test's own home; TOVARO_* as given.
    QProcessEnvironment environment(const QStringList &settings = {}) const;
    Result install(const QString &prefix, const QStringList &settings = {}) const;
    QString prefix() const { return m_home + QStringLiteral("/.local"); }
    QString unitPath() const { return m_home + QStringLiteral("/.config/systemd/user/") + UnitName; }
    QString unitLink() const
    {
        return m_home + QStringLiteral("/.config/systemd/user/graphical-session.target.wants/") + UnitName;
    }

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;
};

void TestInstall::init()
{
    // In a folder whose folders up to / are root's or the user's alone: an
    // install below one that others may write, such as /tmp, is refused.
    // The build folder, unless it is below such a folder; the home then.
    QString base = QStringLiteral(TOVARO_BUILD_DIR);
    for (QString folder = base; !folder.isEmpty() && folder != QStringLiteral("/"); folder = QFileInfo(folder).path()) {
        struct stat st;
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || (st.st_mode & (S_IWOTH | S_IWGRP))
            || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
            base = QDir::homePath();
            break;
        }
    }
    m_root = std::make_unique<QTemporaryDir>(base + QStringLiteral("/.tovaro-install-test-XXXXXX"));
    QVERIFY(m_root->isValid());
    // A blank in the home folder's name, as users have: the Exec line must quote it.
    m_home = m_root->filePath(QStringLiteral("home of ana"));
    QVERIFY(QDir().mkpath(m_home));
}

QProcessEnvironment TestInstall::environment(const QStringList &settings) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"TOVARO_FORCE", "TOVARO_AUTOSTART", "DESTDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), m_home);
    for (const QString &setting : settings)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    return env;
}

Result TestInstall::install(const QString &prefix, const QStringList &settings) const
{
    // What `make install` runs once the program is built.
    return run(QStringLiteral(CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(TOVARO_BUILD_DIR), QStringLiteral("--prefix"), prefix},
        environment(settings));
}

void TestInstall::installsForOneUser_data()
{
    QTest::addColumn<bool>("autostart");
    QTest::newRow("menu only") << false;
    QTest::newRow("and at login (AUTOSTART=1)") << true;
}

void TestInstall::installsForOneUser()
{
    QFETCH(bool, autostart);

    const Result result
        = install(prefix(), autostart ? QStringList{QStringLiteral("TOVARO_AUTOSTART=1")} : QStringList());
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));

    QSet<QString> expected{
        QStringLiteral(".local/lib/tovaro/tovaro"),
        QStringLiteral(".local/bin/tovaro"),
        QStringLiteral(".local/share/applications/") + AppId + QStringLiteral(".desktop"),
        QStringLiteral(".local/share/icons/hicolor/scalable/apps/") + AppId + QStringLiteral(".svg"),
        QStringLiteral(".local/share/metainfo/") + AppId + QStringLiteral(".metainfo.xml"),
    };
    const QString autostartEntry = QStringLiteral(".config/autostart/") + AppId + QStringLiteral(".desktop");
    if (autostart) {
        expected << autostartEntry << QStringLiteral(".config/systemd/user/") + UnitName
                 << QStringLiteral(".config/systemd/user/graphical-session.target.wants/") + UnitName;
    }
    QCOMPARE(filesBelow(m_home), expected);

    // The executable in a folder of its own that its user alone can write; the link points to it.
    const QFileInfo executable(prefix() + QStringLiteral("/lib/tovaro/tovaro"));
    QVERIFY(executable.isExecutable());
    QCOMPARE(modeOf(executable.path()), 0755);
    QCOMPARE(executable.ownerId(), ::geteuid());
    const QFileInfo link(prefix() + QStringLiteral("/bin/tovaro"));
    QVERIFY(link.isSymLink());
    QCOMPARE(link.canonicalFilePath(), executable.canonicalFilePath());

    // The entry names the installed program and our icon, in the menu's Utility and Clock.
    const QString entryPath = prefix() + QStringLiteral("/share/applications/") + AppId + QStringLiteral(".desktop");
    const QString entry = readText(entryPath);
    QCOMPARE(entryValue(entry, QStringLiteral("Name")), QStringLiteral("Tovaro"));
    QVERIFY(!entryValue(entry, QStringLiteral("Name[zh_TW]")).isEmpty());
    QVERIFY(!entryValue(entry, QStringLiteral("Comment")).isEmpty());
    QCOMPARE(execCommand(entryValue(entry, QStringLiteral("Exec"))), QStringList{link.filePath()});
    QCOMPARE(entryValue(entry, QStringLiteral("Icon")), AppId);
    const QStringList categories = entryValue(entry, QStringLiteral("Categories")).split(u';');
    QVERIFY(categories.contains(QStringLiteral("Utility")));
    QVERIFY(categories.contains(QStringLiteral("Clock")));
    QCOMPARE(entryValue(entry, QStringLiteral("StartupNotify")), QStringLiteral("true"));
    // At login the menu's entry, which stands aside where the systemd unit
    // starts Tovaro: for systemd's autostart generator and for gnome-session.
    if (autostart) {
        QCOMPARE(readText(m_home + u'/' + autostartEntry),
            entry + QStringLiteral("X-systemd-skip=true\nX-GNOME-HiddenUnderSystemd=true\n"));
    }

    // The desktop's own validators accept what was installed.
    const QProcessEnvironment env = environment();
    Result check = run(QStringLiteral("desktop-file-validate"), {entryPath}, env);
    QVERIFY2(check.exitCode == 0 && check.output.trimmed().isEmpty(), qPrintable(check.output));
    if (autostart) {
        check = run(QStringLiteral("desktop-file-validate"), {m_home + u'/' + autostartEntry}, env);
        QVERIFY2(check.exitCode == 0 && check.output.trimmed().isEmpty(), qPrintable(check.output));
    }
    check = run(QStringLiteral("appstreamcli"),
        {QStringLiteral("validate"), QStringLiteral("--no-net"),
            prefix() + QStringLiteral("/share/metainfo/") + AppId + QStringLiteral(".metainfo.xml")},
        env);
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
}

void TestInstall::startsFromMenuEntry()
{
    const Result result = install(prefix());
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    const QString entry
        = readText(prefix() + QStringLiteral("/share/applications/") + AppId + QStringLiteral(".desktop"));
    const QStringList command = execCommand(entryValue(entry, QStringLiteral("Exec")));
    QVERIFY(!command.isEmpty());

    XServer x;
    QVERIFY2(x.start(), qPrintable(x.error()));
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(m_home); // a desktop starts its programs in the home folder
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(command.first(), command.mid(1));
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(x.visibleWindows().contains(QStringLiteral("Tovaro")), 30000);

    // Closed as a user closes it: Alt+F4 to the window manager. The window
    // manager may still be taking the new window in: try again until it closes.
    for (int attempt = 0; attempt < 10 && program.state() != QProcess::NotRunning; ++attempt) {
        QProcess key;
        key.setProcessEnvironment(env);
        key.start(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Tovaro$"), QStringLiteral("windowactivate"), QStringLiteral("key"),
                QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
        QVERIFY(key.waitForFinished(10000));
        program.waitForFinished(2000);
    }
    QVERIFY2(program.state() == QProcess::NotRunning, "the program did not close");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The settings beside the real executable, not beside the link, nor in the home folder.
    const QString settings = prefix() + QStringLiteral("/lib/tovaro/VeVazer.ini");
    QVERIFY2(readText(settings).contains(kHour + '='), qPrintable(readText(settings)));
    QVERIFY(!QFile::exists(prefix() + QStringLiteral("/bin/VeVazer.ini")));
    QVERIFY(!QFile::exists(m_home + QStringLiteral("/VeVazer.ini")));
}

void TestInstall::installsUserUnit_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("unit"); // whether systemd can start a program there

    QTest::newRow("a blank in the home's name") << QStringLiteral("home of ana") << true;
    QTest::newRow("a percent sign (a systemd specifier)") << QStringLiteral("50% of ana") << true;
    QTest::newRow("a dollar sign") << QStringLiteral("$HOME of ana") << true;
    // systemd refuses such a program's path: the autostart entry starts it.
    QTest::newRow("an apostrophe") << QStringLiteral("ana's home") << false;
}

// `make install AUTOSTART=1` puts a systemd user unit for the installed
// program into the user's unit folder, enabled for graphical-session.target
// as `systemctl --user enable` would, and systemd's own check accepts it.
void TestInstall::installsUserUnit()
{
    QFETCH(QString, home);
    QFETCH(bool, unit);

    m_home = m_root->filePath(home);
    QVERIFY(QDir().mkpath(m_home));
    const Result result = install(prefix(), {QStringLiteral("TOVARO_AUTOSTART=1")});
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    const QString program = prefix() + QStringLiteral("/lib/tovaro/tovaro");
    const QString entry = readText(m_home + QStringLiteral("/.config/autostart/") + AppId + QStringLiteral(".desktop"));
    QCOMPARE(
        execCommand(entryValue(entry, QStringLiteral("Exec"))), QStringList{prefix() + QStringLiteral("/bin/tovaro")});

    if (!unit) {
        QVERIFY2(result.output.contains(QStringLiteral("Not installing Tovaro's systemd user unit")),
            qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(unitPath()));
        QVERIFY(!QFileInfo(unitLink()).isSymLink());
        QCOMPARE(entryValue(entry, QStringLiteral("X-systemd-skip")), QString());
        QCOMPARE(entryValue(entry, QStringLiteral("X-GNOME-HiddenUnderSystemd")), QString());
        return;
    }
    const QString text = readText(unitPath());
    QCOMPARE(unitValues(text, QStringLiteral("Unit"), QStringLiteral("PartOf")),
        QStringList{QStringLiteral("graphical-session.target")});
    QCOMPARE(unitValues(text, QStringLiteral("Unit"), QStringLiteral("After")),
        QStringList{QStringLiteral("graphical-session.target")});
    QCOMPARE(unitValues(text, QStringLiteral("Service"), QStringLiteral("Restart")),
        QStringList{QStringLiteral("on-failure")});
    const QStringList exec = unitValues(text, QStringLiteral("Service"), QStringLiteral("ExecStart"));
    QCOMPARE(exec.size(), 1);
    QCOMPARE(unitProgram(exec.first()), program);
    QCOMPARE(unitValues(text, QStringLiteral("Install"), QStringLiteral("WantedBy")),
        QStringList{QStringLiteral("graphical-session.target")});
    const QFileInfo link(unitLink());
    QVERIFY(link.isSymLink());
    QCOMPARE(link.symLinkTarget(), unitPath());
    QCOMPARE(entryValue(entry, QStringLiteral("X-systemd-skip")), QStringLiteral("true"));
    QCOMPARE(entryValue(entry, QStringLiteral("X-GNOME-HiddenUnderSystemd")), QStringLiteral("true"));

    // systemd's own check of the unit, which also looks for the program it names.
    const QString runtime = m_root->filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime) && setMode(runtime, 0700));
    const Result check
        = run(QStringLiteral("systemd-analyze"), {QStringLiteral("--user"), QStringLiteral("verify"), unitPath()},
            environment({QStringLiteral("XDG_RUNTIME_DIR=") + runtime}));
    QVERIFY2(check.exitCode == 0 && check.output.trimmed().isEmpty(), qPrintable(check.output));
}

void TestInstall::restartsAfterCrashOnly_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("restarted");

    QTest::newRow("killed by SIGSEGV") << Ending::Segfault << true;
    QTest::newRow("killed by SIGABRT") << Ending::Abort << true;
    QTest::newRow("closed (exit 0)") << Ending::Closed << false;
    QTest::newRow("the session ends") << Ending::SessionEnds << false;
    QTest::newRow("the display goes away") << Ending::DisplayGone << false;
}

// Installed with AUTOSTART=1, Tovaro is started by the user manager with the
// session, once, restoring and arming as any start does (its song is open);
// a crash is followed by a restart that does the same, a close and the
// session's end are not.
void TestInstall::restartsAfterCrashOnly()
{
    QFETCH(Ending, ending);
    QFETCH(bool, restarted);
    if (::geteuid() != 0)
        QSKIP("the user manager runs in a mount namespace of its own, which needs root");

    const Result installed = install(prefix(), {QStringLiteral("TOVARO_AUTOSTART=1")});
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    const QString song = QStringLiteral(TOVARO_TEST_DATA "/tone.wav");
    QVERIFY(writeFile(
        prefix() + QStringLiteral("/lib/tovaro/VeVazer.ini"), alarmSettings(7, 0, 15, QFile::encodeName(song))));

    XServer x;
    QVERIFY2(x.start(), qPrintable(x.error()));
    const QString runtime = m_root->filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime) && setMode(runtime, 0700));
    UserManager manager(m_home, runtime);
    QVERIFY(writeText(manager.runtimeUnits() + u'/' + SessionName, SessionTarget));
    QVERIFY2(manager.start(), qPrintable(manager.error()));
    // The desktop hands its display to the manager; no bus, no sound server of the machine's.
    QCOMPARE(manager.systemctl({QStringLiteral("set-environment"), QStringLiteral("DISPLAY=") + x.display(),
                 QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + m_root->filePath(QStringLiteral("no-bus")),
                 QStringLiteral("PULSE_SERVER=unix:") + m_root->filePath(QStringLiteral("no-sound"))}),
        0);
    // The autostart entry was not made a unit too: the session starts one Tovaro.
    QCOMPARE(
        manager
            .show(QStringLiteral("app-") + AppId + QStringLiteral("@autostart.service"), {QStringLiteral("LoadState")})
            .value(QStringLiteral("LoadState")),
        QStringLiteral("not-found"));
    QString said;
    QVERIFY2(manager.systemctl({QStringLiteral("start"), SessionName}, &said) == 0, qPrintable(said));

    const QStringList properties{QStringLiteral("MainPID"), QStringLiteral("NRestarts"), QStringLiteral("ActiveState"),
        QStringLiteral("SubState"), QStringLiteral("ExecMainStatus")};
    QMap<QString, QString> state;
    const auto mainPid = [&] { return state.value(QStringLiteral("MainPID")).toLongLong(); };
    // Running the installed program, armed: the restored song is open.
    const auto armed = [&](qint64 notPid) {
        state = manager.show(UnitName, properties);
        return state.value(QStringLiteral("SubState")) == QStringLiteral("running") && mainPid() > 0
            && mainPid() != notPid && holdsOpen(mainPid(), song);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        armed(0), qPrintable(QStringLiteral("%1").arg(state.value(QStringLiteral("SubState")))), 60000);
    const qint64 first = mainPid();
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(first)).canonicalFilePath(),
        QFileInfo(prefix() + QStringLiteral("/lib/tovaro/tovaro")).canonicalFilePath());
    QTRY_VERIFY_WITH_TIMEOUT(x.visibleWindows().contains(QStringLiteral("Tovaro")), 30000);

    switch (ending) {
    case Ending::Segfault:
        QCOMPARE(::kill(pid_t(first), SIGSEGV), 0);
        break;
    case Ending::Abort:
        QCOMPARE(::kill(pid_t(first), SIGABRT), 0);
        break;
    case Ending::Closed:
        // As a user closes it: Alt+F4 to the window manager, until it has closed.
        for (int attempt = 0; attempt < 10 && ::kill(pid_t(first), 0) == 0; ++attempt) {
            x.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Tovaro$"), QStringLiteral("windowactivate"), QStringLiteral("key"),
                QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
            QTest::qWait(2000);
        }
        break;
    case Ending::SessionEnds:
        QVERIFY2(manager.systemctl({QStringLiteral("stop"), SessionName}, &said) == 0, qPrintable(said));
        break;
    case Ending::DisplayGone:
        x.stop();
        break;
    }

    if (restarted) {
        QTRY_VERIFY2_WITH_TIMEOUT(armed(first) && state.value(QStringLiteral("NRestarts")) == QStringLiteral("1"),
            qPrintable(QStringLiteral("%1 %2").arg(
                state.value(QStringLiteral("SubState")), state.value(QStringLiteral("NRestarts")))),
            60000);
        QTRY_VERIFY_WITH_TIMEOUT(x.visibleWindows().contains(QStringLiteral("Tovaro")), 30000);
        return;
    }
    // Ended, and no restart planned: a unit that restarts waits in auto-restart.
    const QStringList ended{QStringLiteral("dead"), QStringLiteral("failed"), QStringLiteral("auto-restart")};
    QTRY_VERIFY2_WITH_TIMEOUT(
        (state = manager.show(UnitName, properties), ended.contains(state.value(QStringLiteral("SubState")))),
        qPrintable(state.value(QStringLiteral("SubState"))), 60000);
    QCOMPARE(state.value(QStringLiteral("SubState")),
        ending == Ending::DisplayGone ? QStringLiteral("failed") : QStringLiteral("dead"));
    QCOMPARE(state.value(QStringLiteral("NRestarts")), QStringLiteral("0"));
    if (ending == Ending::Closed)
        QCOMPARE(state.value(QStringLiteral("ExecMainStatus")), QStringLiteral("0"));
    else if (ending == Ending::DisplayGone)
        QCOMPARE(state.value(QStringLiteral("ExecMainStatus")), QStringLiteral("1"));
}

void TestInstall::uninstallRemovesItsOwnUnit_data()
{
    QTest::addColumn<UnitChange>("change");
    QTest::addColumn<bool>("unitGoes");
    QTest::addColumn<bool>("linkGoes");

    QTest::newRow("the install's unit and link") << UnitChange::None << true << true;
    QTest::newRow("a unit that starts another install") << UnitChange::OtherInstall << false << false;
    QTest::newRow("a link of the unit's name to another unit") << UnitChange::LinkElsewhere << true << false;
    QTest::newRow("a unit of another user") << UnitChange::OthersUnit << false << false;
}

void TestInstall::uninstallRemovesItsOwnUnit()
{
    QFETCH(UnitChange, change);
    QFETCH(bool, unitGoes);
    QFETCH(bool, linkGoes);

    // Another unit of the user's, enabled for the same target: it stays.
    const QString units = m_home + QStringLiteral("/.config/systemd/user");
    QVERIFY(writeText(units + QStringLiteral("/other.service"), "[Service]\nExecStart=/bin/true\n"));
    QVERIFY(QDir().mkpath(units + QStringLiteral("/graphical-session.target.wants")));
    QVERIFY(QFile::link(units + QStringLiteral("/other.service"),
        units + QStringLiteral("/graphical-session.target.wants/other.service")));
    const Result installed = install(prefix(), {QStringLiteral("TOVARO_AUTOSTART=1")});
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    QVERIFY(QFileInfo::exists(unitPath()));
    QVERIFY(QFileInfo(unitLink()).isSymLink());

    switch (change) {
    case UnitChange::None:
        break;
    case UnitChange::OtherInstall:
        QVERIFY(writeFile(unitPath(), "[Service]\nExecStart=\"/opt/elsewhere/lib/tovaro/tovaro\"\n"));
        break;
    case UnitChange::LinkElsewhere:
        QVERIFY(QFile::remove(unitLink()) && QFile::link(units + QStringLiteral("/other.service"), unitLink()));
        break;
    case UnitChange::OthersUnit:
        QVERIFY(setOwner(unitPath(), OtherUser, OtherUser));
        break;
    }
    const QByteArray unitBefore = readFile(unitPath());

    const Result removed = run(QStringLiteral("make"),
        {QStringLiteral("-s"), QStringLiteral("-C"), QStringLiteral(TOVARO_SOURCE_DIR), QStringLiteral("uninstall"),
            QStringLiteral("PREFIX=") + prefix()},
        environment());
    QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
    QCOMPARE(QFileInfo::exists(unitPath()), !unitGoes);
    if (!unitGoes)
        QCOMPARE(readFile(unitPath()), unitBefore);
    QCOMPARE(QFileInfo(unitLink()).isSymLink(), !linkGoes);
    QVERIFY(QFileInfo::exists(units + QStringLiteral("/other.service")));
    QVERIFY(QFileInfo(units + QStringLiteral("/graphical-session.target.wants/other.service")).isSymLink());
    QVERIFY(!QFileInfo::exists(prefix() + QStringLiteral("/lib/tovaro/tovaro")));
}

void TestInstall::uninstallRemovesWhatWasInstalled_data()
{
    QTest::addColumn<bool>("withSettings");
    QTest::newRow("never run") << false;
    QTest::newRow("settings saved") << true;
}

void TestInstall::uninstallRemovesWhatWasInstalled()
{
    QFETCH(bool, withSettings);

    // Others' files in the same folders, which must stay.
    QVERIFY(writeText(prefix() + QStringLiteral("/bin/other-tool"), "#!/bin/sh\n"));
    QVERIFY(writeText(prefix() + QStringLiteral("/lib/other/lib.so"), "x"));
    QVERIFY(writeText(prefix() + QStringLiteral("/share/applications/other.desktop"), "[Desktop Entry]\n"));
    QVERIFY(writeText(prefix() + QStringLiteral("/share/icons/hicolor/scalable/apps/other.svg"), "<svg/>"));
    QVERIFY(writeText(m_home + QStringLiteral("/.config/autostart/other.desktop"), "[Desktop Entry]\n"));
    const QSet<QString> before = filesBelow(m_home);

    const Result installed = install(prefix(), {QStringLiteral("TOVARO_AUTOSTART=1")});
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    QVERIFY(filesBelow(m_home).size() > before.size());
    const QString settings = prefix() + QStringLiteral("/lib/tovaro/VeVazer.ini");
    if (withSettings)
        QVERIFY(writeText(settings, "[Tovaro]\r\nHR=7\r\n"));

    const Result removed = run(QStringLiteral("make"),
        {QStringLiteral("-s"), QStringLiteral("-C"), QStringLiteral(TOVARO_SOURCE_DIR), QStringLiteral("uninstall"),
            QStringLiteral("PREFIX=") + prefix()},
        environment());
    QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));

    QSet<QString> expected = before;
    if (withSettings)
        expected << QStringLiteral(".local/lib/tovaro/VeVazer.ini"); // the user's, not installed
    QCOMPARE(filesBelow(m_home), expected);
    QCOMPARE(QFileInfo::exists(prefix() + QStringLiteral("/lib/tovaro")), withSettings);
}

void TestInstall::refusesSystemWidePrefix_data()
{
    QTest::addColumn<Target>("where");
    QTest::addColumn<QString>("named"); // the folder, for Target::Named
    QTest::addColumn<bool>("force");

    QTest::newRow("/usr/local") << Target::Named << QStringLiteral("/usr/local") << false;
    QTest::newRow("/opt/tovaro") << Target::Named << QStringLiteral("/opt/tovaro") << false;
    QTest::newRow("outside the home folder") << Target::OutsideHome << QString() << false;
    QTest::newRow("the home folder's parent") << Target::HomeParent << QString() << false;
    QTest::newRow("/usr/local with FORCE=1") << Target::Named << QStringLiteral("/usr/local") << true;
}

void TestInstall::refusesSystemWidePrefix()
{
    QFETCH(Target, where);
    QFETCH(QString, named);
    QFETCH(bool, force);

    QString target = named;
    if (where == Target::OutsideHome)
        target = m_root->filePath(QStringLiteral("elsewhere"));
    else if (where == Target::HomeParent)
        target = m_root->path();
    // Staged under DESTDIR, so that even a wrong install lands in the test's folder.
    const QString stage = m_root->filePath(QStringLiteral("stage"));
    QStringList settings{QStringLiteral("DESTDIR=") + stage};
    if (force)
        settings << QStringLiteral("TOVARO_FORCE=1");
    const Result result = install(target, settings);

    if (force) {
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY(QFileInfo(stage + target + QStringLiteral("/lib/tovaro/tovaro")).isExecutable());
        QVERIFY2(result.output.contains(QStringLiteral("FORCE")), qPrintable(result.output));
    } else {
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));
        // It says why, and how to go on.
        QVERIFY2(result.output.contains(QStringLiteral("VeVazer.ini")), qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("FORCE=1")), qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("~/.local")), qPrintable(result.output));
        QCOMPARE(filesBelow(stage), QSet<QString>());
    }
}

void TestInstall::refusesWhatOthersCanChange_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("reason");

    QTest::newRow("lib/tovaro of another user, in a 1777 prefix")
        << Planted::ProgramFolderOfAnother << QStringLiteral("/lib/tovaro belongs to another user (uid 4321)");
    QTest::newRow("lib/tovaro that others can write")
        << Planted::ProgramFolderWorldWritable
        << QStringLiteral("/lib/tovaro can be written by other users (mode 777)");
    QTest::newRow("lib/tovaro that a shared group can write")
        << Planted::ProgramFolderGroupWritable
        << QStringLiteral("/lib/tovaro can be written by other users (mode 2775)");
    QTest::newRow("the program replaced by another user")
        << Planted::ProgramOfAnother << QStringLiteral("/lib/tovaro/tovaro belongs to another user (uid 4321)");
    QTest::newRow("bin/ of another user")
        << Planted::BinFolderOfAnother << QStringLiteral("/bin belongs to another user (uid 4321)");
}

// Lays out what another user did under the prefix.
static bool plant(Planted planted, const QString &prefix)
{
    const QString folder = prefix + QStringLiteral("/lib/tovaro");
    switch (planted) {
    case Planted::ProgramFolderOfAnother:
        return QDir().mkpath(folder) && setMode(prefix, 01777) && setOwner(folder, OtherUser, OtherUser)
            && writeFile(folder + QStringLiteral("/tovaro"), "#!/bin/sh\necho theirs\n")
            && setOwner(folder + QStringLiteral("/tovaro"), OtherUser, OtherUser);
    case Planted::ProgramFolderWorldWritable:
        return QDir().mkpath(folder) && setMode(folder, 0777);
    case Planted::ProgramFolderGroupWritable:
        return QDir().mkpath(folder) && setOwner(folder, ::geteuid(), SharedGroup) && setMode(folder, 02775);
    case Planted::ProgramOfAnother:
        return QDir().mkpath(folder) && setMode(folder, 0755)
            && writeFile(folder + QStringLiteral("/tovaro"), "#!/bin/sh\necho theirs\n")
            && setOwner(folder + QStringLiteral("/tovaro"), OtherUser, OtherUser);
    case Planted::BinFolderOfAnother:
        return QDir().mkpath(prefix + QStringLiteral("/bin"))
            && setOwner(prefix + QStringLiteral("/bin"), OtherUser, OtherUser);
    case Planted::ListOfAnother:
        return writeFile(folder + QStringLiteral("/installed-files"), "")
            && setOwner(folder + QStringLiteral("/installed-files"), OtherUser, OtherUser);
    case Planted::ListNamingOutside:
        return false; // laid out by the test itself
    }
    return false;
}

void TestInstall::refusesWhatOthersCanChange()
{
    QFETCH(Planted, planted);
    QFETCH(QString, reason);

    QVERIFY(plant(planted, prefix()));
    const QSet<QString> before = filesBelow(m_home);
    const QByteArray program = readFile(prefix() + QStringLiteral("/lib/tovaro/tovaro"));

    const Result result = install(prefix());
    QVERIFY2(result.exitCode != 0, qPrintable(result.output));
    // It says which and why, and installs nothing, not even in part.
    QVERIFY2(result.output.contains(QStringLiteral("Not installing Tovaro")), qPrintable(result.output));
    QVERIFY2(result.output.contains(prefix() + reason), qPrintable(result.output));
    QCOMPARE(filesBelow(m_home), before);
    QCOMPARE(readFile(prefix() + QStringLiteral("/lib/tovaro/tovaro")), program);
}

void TestInstall::reinstallDoesNotFollowLink()
{
    // An earlier install's list, made a link to a file elsewhere.
    const QString elsewhere = m_root->filePath(QStringLiteral("etc-passwd"));
    QVERIFY(writeFile(elsewhere, "root:x:0:0::/root:/bin/sh\n"));
    QVERIFY(QDir().mkpath(prefix() + QStringLiteral("/lib/tovaro")));
    QVERIFY(QFile::link(elsewhere, prefix() + QStringLiteral("/lib/tovaro/installed-files")));

    for (int round = 0; round < 2; ++round) {
        const Result result = install(prefix());
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    }
    QCOMPARE(readFile(elsewhere), QByteArray("root:x:0:0::/root:/bin/sh\n"));
    QVERIFY(!QFileInfo::exists(prefix() + QStringLiteral("/lib/tovaro/installed-files")));
    QVERIFY(!QFileInfo(prefix() + QStringLiteral("/lib/tovaro/installed-files")).isSymLink());
}

void TestInstall::uninstallTouchesOnlyItsOwn_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("reason"); // empty when the uninstall goes ahead

    QTest::newRow("a list naming a file outside the prefix") << Planted::ListNamingOutside << QString();
    QTest::newRow("a list of another user")
        << Planted::ListOfAnother << QStringLiteral("/lib/tovaro/installed-files belongs to another user (uid 4321)");
    QTest::newRow("lib/tovaro that others can write")
        << Planted::ProgramFolderWorldWritable
        << QStringLiteral("/lib/tovaro can be written by other users (mode 777)");
    QTest::newRow("lib/tovaro of another user")
        << Planted::ProgramFolderOfAnother << QStringLiteral("/lib/tovaro belongs to another user (uid 4321)");
}

void TestInstall::uninstallTouchesOnlyItsOwn()
{
    QFETCH(Planted, planted);
    QFETCH(QString, reason);

    const Result installed = install(prefix());
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    // Files outside the prefix, as in /etc, that a list may name.
    const QString outside = m_root->filePath(QStringLiteral("etc/shadow"));
    QVERIFY(writeText(outside, "root:*:1::::::\n"));
    const QString folder = prefix() + QStringLiteral("/lib/tovaro");
    if (planted == Planted::ListNamingOutside) {
        QVERIFY(writeFile(folder + QStringLiteral("/installed-files"),
            QFile::encodeName(outside) + '\n' + QFile::encodeName(m_root->filePath(QStringLiteral("etc"))) + '\n'));
    } else if (planted == Planted::ProgramFolderOfAnother) {
        QVERIFY(setOwner(folder, OtherUser, OtherUser));
    } else {
        QVERIFY(plant(planted, prefix()));
    }
    const QSet<QString> before = filesBelow(m_home);

    const Result removed = run(QStringLiteral("make"),
        {QStringLiteral("-s"), QStringLiteral("-C"), QStringLiteral(TOVARO_SOURCE_DIR), QStringLiteral("uninstall"),
            QStringLiteral("PREFIX=") + prefix()},
        environment());
    QCOMPARE(readFile(outside), QByteArray("root:*:1::::::\n"));
    if (reason.isEmpty()) {
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QCOMPARE(filesBelow(m_home), QSet<QString>());
    } else {
        QVERIFY2(removed.exitCode != 0, qPrintable(removed.output));
        QVERIFY2(removed.output.contains(prefix() + reason), qPrintable(removed.output));
        QCOMPARE(filesBelow(m_home), before);
    }
}

void TestInstall::loadsPluginsOfQtOnly_data()
{
    QTest::addColumn<bool>("throughQtConf");
    // Another user's plugin in the program's folder, where Qt would look by default.
    QTest::newRow("plugin in the program's folder") << false;
    // A qt.conf in the program's folder that names a plugin folder of theirs.
    QTest::newRow("qt.conf in the program's folder") << true;
}

void TestInstall::loadsPluginsOfQtOnly()
{
    QFETCH(bool, throughQtConf);

    const Result installed = install(prefix());
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    const QString folder = prefix() + QStringLiteral("/lib/tovaro");
    const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    QString plugins = folder;
    if (throughQtConf) {
        // Their folder holds Qt's own platform plugins too, so that the program would start with it.
        plugins = m_root->filePath(QStringLiteral("their-plugins"));
        QVERIFY(QDir().mkpath(plugins));
        QVERIFY(QFile::link(qtPlugins + QStringLiteral("/platforms"), plugins + QStringLiteral("/platforms")));
        QVERIFY(
            writeFile(folder + QStringLiteral("/qt.conf"), "[Paths]\nPlugins=" + QFile::encodeName(plugins) + '\n'));
    }
    QVERIFY(QDir().mkpath(plugins + QStringLiteral("/platformthemes")));
    QVERIFY(QFile::copy(QStringLiteral(PLANTED_PLUGIN), plugins + QStringLiteral("/platformthemes/libplanted.so")));
    const QString mark = m_root->filePath(QStringLiteral("planted-plugin-ran"));

    // The planted theme asked for by name, as a user's desktop may ask for a
    // theme that Qt does not have; Qt tells which plugin folders it searches.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("planted"));
    env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    env.insert(QStringLiteral("TOVARO_PLANTED_MARK"), mark);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(prefix() + QStringLiteral("/bin/tovaro"), {});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // The window is up once Qt has looked for accessibility plugins; the theme was chosen before.
    QString output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += QString::fromLocal8Bit(program.readAll())).contains(QStringLiteral("/accessible\""))
            || program.state() == QProcess::NotRunning,
        30000);
    program.kill();
    program.waitForFinished(10000);
    output += QString::fromLocal8Bit(program.readAll());

    QVERIFY2(!QFileInfo::exists(mark), "the planted plugin was loaded");
    // Every folder searched for plugins is in Qt's plugin folder.
    const QRegularExpression searched(QStringLiteral("checking directory path \"([^\"]*)\""));
    QStringList folders;
    for (auto it = searched.globalMatch(output); it.hasNext();)
        folders << it.next().captured(1);
    QVERIFY2(folders.size() >= 3, qPrintable(output));
    for (const QString &searchedFolder : std::as_const(folders))
        QVERIFY2(searchedFolder.startsWith(qtPlugins + u'/'), qPrintable(searchedFolder));
}

void TestInstall::refusesFoldersAboveOthersCanChange_data()
{
    QTest::addColumn<Above>("above");
    QTest::addColumn<bool>("inHome"); // outside it, with FORCE=1
    QTest::addColumn<QString>("reason");

    QTest::newRow("FORCE=1, in a folder others can write")
        << Above::OpenToAll << false << QStringLiteral("/shared can be written by other users (mode 777)");
    QTest::newRow("in the home, in a folder others can write")
        << Above::OpenToAll << true << QStringLiteral("/shared can be written by other users (mode 777)");
    QTest::newRow("in the home, in a folder a shared group can write")
        << Above::SharedGroup << true << QStringLiteral("/shared can be written by other users (mode 2775)");
    QTest::newRow("in the home, through a link of another user")
        << Above::LinkOfAnother << true << QStringLiteral("/shared is a link of another user (uid 4321)");
    QTest::newRow("FORCE=1, below /tmp") << Above::Tmp << false
                                         << QStringLiteral("/tmp can be written by other users (mode 1777)");
}

// Another user who may rename a folder above the prefix can move the install
// away and put a program of theirs where the menu entry starts Tovaro.
void TestInstall::refusesFoldersAboveOthersCanChange()
{
    QFETCH(Above, above);
    QFETCH(bool, inHome);
    QFETCH(QString, reason);

    QString top = inHome ? m_home : m_root->filePath(QStringLiteral("outside"));
    std::unique_ptr<QTemporaryDir> tmp;
    if (above == Above::Tmp) {
        tmp = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tovaro-install-XXXXXX"));
        QVERIFY(tmp->isValid());
        top = tmp->path();
        reason.prepend(u' '); // /tmp itself, not a folder whose name ends in tmp
    } else {
        reason.prepend(top);
    }
    const QString shared = top + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(top));
    switch (above) {
    case Above::OpenToAll:
        QVERIFY(QDir().mkpath(shared) && setMode(shared, 0777));
        break;
    case Above::SharedGroup:
        QVERIFY(QDir().mkpath(shared) && setOwner(shared, ::geteuid(), SharedGroup) && setMode(shared, 02775));
        break;
    case Above::LinkOfAnother:
        QVERIFY(QDir().mkpath(top + QStringLiteral("/real")));
        QVERIFY(QFile::link(top + QStringLiteral("/real"), shared) && setOwner(shared, OtherUser, OtherUser));
        break;
    case Above::Tmp:
        QVERIFY(QDir().mkpath(shared));
        break;
    }
    const QString target = shared + QStringLiteral("/tovaro");
    const QSet<QString> before = filesBelow(top);
    const QSet<QString> homeBefore = filesBelow(m_home);

    const Result result = install(target, inHome ? QStringList() : QStringList{QStringLiteral("TOVARO_FORCE=1")});
    QVERIFY2(result.exitCode != 0, qPrintable(result.output));
    // It says which folder and why, and installs nothing.
    QVERIFY2(result.output.contains(QStringLiteral("Not installing Tovaro")), qPrintable(result.output));
    QVERIFY2(result.output.contains(reason), qPrintable(result.output));
    QCOMPARE(filesBelow(top), before);
    QCOMPARE(filesBelow(m_home), homeBefore);
}

void TestInstall::refusesWhatAnAclLetsOthersChange_data()
{
    QTest::addColumn<QString>("path");      // below the home; a file when it is the program
    QTest::addColumn<bool>("sharedGroup");  // of SharedGroup, else of the user's own group
    QTest::addColumn<QStringList>("acl");   // each given to setfacl -m in turn
    QTest::addColumn<QString>("reason");    // after the path; empty when the install goes ahead
    QTest::addColumn<bool>("uninstalling"); // make uninstall after an install, else the install
    QTest::addColumn<bool>("withoutAcls");  // the folder on a file system that keeps no ACLs (ramfs)

    const QString anotherUser = QStringLiteral("u:%1:rwx").arg(OtherUser);
    const QString anotherGroup = QStringLiteral("g:%1:rwx").arg(SharedGroup);
    const QString ours = QStringLiteral("u:0:rwx,g:%1:rwx").arg(::getegid());
    const QString program = QStringLiteral("/.local/lib/tovaro");
    // The mode shows the ACL's mask.
    const QString writable = QStringLiteral(" can be written by other users (mode 775)");

    QTest::newRow("lib/tovaro whose ACL lets another user write")
        << program << false << QStringList{anotherUser} << writable << false << false;
    QTest::newRow("lib/tovaro whose ACL lets another group write")
        << program << false << QStringList{anotherGroup} << writable << false << false;
    QTest::newRow("the program whose ACL lets another user write")
        << program + QStringLiteral("/tovaro") << false << QStringList{anotherUser} << writable << false << false;
    QTest::newRow("the home above the prefix, whose ACL lets another user write")
        << QString() << false << QStringList{anotherUser} << writable << false << false;
    QTest::newRow("lib/tovaro whose ACL's mask cuts another user and group off")
        << program << false << QStringList{anotherUser + u',' + anotherGroup, QStringLiteral("m::r-x")} << QString()
        << false << false;
    QTest::newRow("lib/tovaro of a shared group whose ACL lets only root and the user's group write")
        << program << true << QStringList{ours} << QString() << false << false;
    QTest::newRow("uninstalling, lib/tovaro whose ACL lets another user write")
        << program << false << QStringList{anotherUser} << writable << true << false;
    // As before: the mode alone says who may write (setfacl sets the
    // mode's own entries, g::rwx, as chmod g+w does).
    QTest::newRow("lib/tovaro on a file system without ACLs")
        << program << false << QStringList() << QString() << false << true;
    QTest::newRow("lib/tovaro that a shared group can write, on a file system without ACLs")
        << program << true << QStringList{QStringLiteral("g::rwx")}
        << QStringLiteral(" can be written by other users (mode 775)") << false << true;
}

// An ACL entry lets another user change the install as a mode would: the
// install and the uninstall are refused, saying so as for the mode, unless
// the ACL's mask takes that write away. Without ACLs the mode decides.
void TestInstall::refusesWhatAnAclLetsOthersChange()
{
    QFETCH(QString, path);
    QFETCH(bool, sharedGroup);
    QFETCH(QStringList, acl);
    QFETCH(QString, reason);
    QFETCH(bool, uninstalling);
    QFETCH(bool, withoutAcls);

    const QString target = m_home + path;
    if (uninstalling) {
        const Result installed = install(prefix());
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
    }
    if (target.endsWith(QStringLiteral("/lib/tovaro/tovaro")))
        QVERIFY(writeText(target, "#!/bin/sh\necho ours\n") && setMode(target, 0755));
    else
        QVERIFY(QDir().mkpath(target) && setMode(target, 0755));
    Mounted mounted;
    if (withoutAcls) {
        mounted.at = QFile::encodeName(target);
        QVERIFY2(::mount("tovaro-test", mounted.at.constData(), "ramfs", 0, nullptr) == 0, std::strerror(errno));
        QVERIFY(setMode(target, 0755));
    }
    QVERIFY(setOwner(target, ::geteuid(), sharedGroup ? SharedGroup : ::getegid()));
    for (const QString &entries : std::as_const(acl))
        QVERIFY(setAcl(target, entries));
    const QSet<QString> before = filesBelow(m_home);

    const Result result = uninstalling ? run(QStringLiteral("make"),
                              {QStringLiteral("-s"), QStringLiteral("-C"), QStringLiteral(TOVARO_SOURCE_DIR),
                                  QStringLiteral("uninstall"), QStringLiteral("PREFIX=") + prefix()},
                              environment())
                                       : install(prefix());
    if (reason.isEmpty()) {
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY(QFileInfo::exists(prefix() + QStringLiteral("/lib/tovaro/tovaro")));
    } else {
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));
        QVERIFY2(result.output.contains(target + reason), qPrintable(result.output));
        QCOMPARE(filesBelow(m_home), before);
    }
}

void TestInstall::takesUsersOwnLinkedFolder_data()
{
    QTest::addColumn<LinkedFolder>("linked");
    QTest::addColumn<QString>("reason"); // empty when the install goes ahead

    QTest::newRow("the user's link to the user's folder") << LinkedFolder::OwnToOwn << QString();
    QTest::newRow("the user's link to another user's folder")
        << LinkedFolder::OwnToAnothers << QStringLiteral(", which belongs to another user (uid 4321)");
    QTest::newRow("another user's link to the user's folder")
        << LinkedFolder::AnothersToOwn << QStringLiteral(" is a link of another user (uid 4321)");
    QTest::newRow("the user's link to the user's folder in a folder others can write")
        << LinkedFolder::OwnToOwnOpenToAll << QStringLiteral("/shared can be written by other users (mode 777)");
}

void TestInstall::takesUsersOwnLinkedFolder()
{
    QFETCH(LinkedFolder, linked);
    QFETCH(QString, reason);

    const QString applications = prefix() + QStringLiteral("/share/applications");
    const QString shared = m_home + QStringLiteral("/shared");
    const QString target = (linked == LinkedFolder::OwnToOwnOpenToAll ? shared : m_home + QStringLiteral("/dotfiles"))
        + QStringLiteral("/applications");
    QVERIFY(QDir().mkpath(target) && QDir().mkpath(prefix() + QStringLiteral("/share")));
    QVERIFY(QFile::link(target, applications));
    if (linked == LinkedFolder::OwnToAnothers)
        QVERIFY(setOwner(target, OtherUser, OtherUser));
    else if (linked == LinkedFolder::AnothersToOwn)
        QVERIFY(setOwner(applications, OtherUser, OtherUser));
    else if (linked == LinkedFolder::OwnToOwnOpenToAll)
        QVERIFY(setMode(shared, 0777));

    const Result result = install(prefix());
    const QString entry = target + u'/' + AppId + QStringLiteral(".desktop");
    if (reason.isEmpty()) {
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY(QFileInfo(applications).isSymLink());
        QCOMPARE(execCommand(entryValue(readText(entry), QStringLiteral("Exec"))),
            QStringList{prefix() + QStringLiteral("/bin/tovaro")});
    } else {
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("Not installing Tovaro")), qPrintable(result.output));
        QVERIFY2(result.output.contains(applications + QStringLiteral(" is a")), qPrintable(result.output));
        QVERIFY2(result.output.contains(reason), qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!QFileInfo::exists(prefix() + QStringLiteral("/lib/tovaro/tovaro")));
    }
}

void TestInstall::loadsNoLibraryFromItsFolders_data()
{
    QTest::addColumn<bool>("installed");
    // The build's program, started from a folder where another user planted libraries.
    QTest::newRow("the build's program") << false;
    // The installed one, with libraries planted beside it and in the prefix's lib/ too.
    QTest::newRow("the installed program") << true;
}

// A library that the program links (libpulse-simple) or loads when a song
// needs it (libmpv), planted in the working folder or the program's: the
// program loads the system's, whatever folder it is started from.
void TestInstall::loadsNoLibraryFromItsFolders()
{
    QFETCH(bool, installed);

    const QString working = m_root->filePath(QStringLiteral("theirs"));
    QStringList planted{working};
    QString program = m_root->filePath(QStringLiteral("program/tovaro"));
    if (installed) {
        const Result result = install(prefix());
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        program = prefix() + QStringLiteral("/lib/tovaro/tovaro");
        planted << QFileInfo(program).path() << prefix() + QStringLiteral("/lib");
    } else {
        // A copy keeps the build's run path; the build's own folder and settings are left alone.
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(QStringLiteral(TOVARO_BUILD_DIR "/tovaro"), program));
    }
    for (const QString &folder : std::as_const(planted)) {
        QVERIFY(QDir().mkpath(folder));
        for (const char *name : {"libmpv.so.2", "libpulse-simple.so.0"})
            QVERIFY(QFile::copy(QStringLiteral(PLANTED_LIBRARY), folder + u'/' + QLatin1String(name)));
    }
    // The alarm a few seconds on, with a song that only libmpv plays.
    QVERIFY(writeFile(QFileInfo(program).path() + QStringLiteral("/VeVazer.ini"),
        alarmSettings(7, 0, 15, QByteArrayLiteral(TOVARO_TEST_DATA "/tone.m4a"))));
    const QString mark = m_root->filePath(QStringLiteral("planted-library-ran"));

    XServer x;
    QVERIFY2(x.start(), qPrintable(x.error()));
    SoundServer sound;
    QVERIFY2(sound.start(), qPrintable(sound.error()));
    QProcessEnvironment env = x.programEnvironment();
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("PULSE_SERVER"), sound.address());
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOVARO_FAKETIME));
    env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2026-03-02 06:59:57"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    env.insert(QStringLiteral("TOVARO_PLANTED_MARK"), mark);
    QProcess tovaro;
    tovaro.setProcessEnvironment(env);
    tovaro.setWorkingDirectory(working);
    tovaro.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    tovaro.setProcessChannelMode(QProcess::MergedChannels);
    tovaro.start(program, {});
    QVERIFY2(tovaro.waitForStarted(10000), qPrintable(tovaro.errorString()));

    // What the program has mapped once the alarm has rung and libmpv is loaded.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(tovaro.processId());
    QString mapped;
    QTRY_VERIFY_WITH_TIMEOUT((mapped = QString::fromLocal8Bit(readFile(maps))).contains(QStringLiteral("/libmpv.so"))
            || tovaro.state() == QProcess::NotRunning,
        60000);
    tovaro.kill();
    tovaro.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(tovaro.readAll());

    QVERIFY2(!QFileInfo::exists(mark),
        qPrintable(
            QStringLiteral("planted libraries were loaded:\n") + QString::fromLocal8Bit(readFile(mark)) + output));
    QVERIFY2(mapped.contains(QStringLiteral("/libmpv.so")), qPrintable(output));
    QVERIFY2(mapped.contains(QStringLiteral("/libpulse-simple.so.0")), qPrintable(output));
    for (const QString &line : mapped.split(u'\n')) {
        const QString file = line.section(u' ', -1);
        if (file == QFileInfo(program).canonicalFilePath())
            continue;
        for (const QString &folder : std::as_const(planted))
            QVERIFY2(!file.startsWith(folder + u'/'), qPrintable(file));
    }
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
