// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A directory of its own for a fuzz target's settings file, on /dev/shm when
// there is one (no disk syncs slow the runs down), removed at exit.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

class ScratchDir
{
public:
    ScratchDir()
    {
        QByteArray pattern
            = (QDir(QStringLiteral("/dev/shm")).exists() ? QByteArray("/dev/shm") : QFile::encodeName(QDir::tempPath()))
            + "/tovaro-fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_path = QFile::decodeName(pattern);
    }
    ~ScratchDir() { QDir(m_path).removeRecursively(); }

    const QString &path() const { return m_path; }
    // The settings path as the program forms it: the directory, then "/VeVazer.ini".
    QString settingsPath() const { return m_path + QStringLiteral("//VeVazer.ini"); }
    QString file() const { return m_path + QStringLiteral("/VeVazer.ini"); }

    void put(const QByteArray &bytes) const
    {
        QFile f(file());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }
    void remove() const { QFile::remove(file()); }
    QByteArray bytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists() const { return QFile::exists(file()); }
    // The names in the directory, hidden ones too.
    QStringList entries() const
    {
        return QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QString m_path;
};
