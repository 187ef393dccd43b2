#pragma once

#include <QString>

class QWidget;

// The song's file-open dialog. FileName is the file last confirmed in it
// (empty before the first use) and the name it starts with next time.
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    // Shows the dialog modally; true when the user confirmed a file, whose
    // full path is then in FileName. A cancel leaves FileName as it was.
    virtual bool execute(QWidget *parent) = 0;

    QString FileName;
};

// Qt's own file dialog (never a platform theme's): every file listed, no
// title of its own, one file at a time, and a typed name of a missing file is
// accepted.
class FileDialogChooser : public FileChooser
{
public:
    bool execute(QWidget *parent) override;
};
