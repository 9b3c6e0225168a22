#pragma once
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "common/key_file_reader.h"
#include "common/key_file_text.h"
#include "common/thread_check.h"

namespace brv {

// The key files a program's settings store has read, so that the values of
// one load cost one read of each file, and each odd file is reported once
// whichever part of the program meets it. An entry is used only while the
// file still has the identity it had when read: an operator's edit in place
// or a save by the other program is seen at the next value read. A file
// changed within the last seconds is read again each time, as an edit in
// place in the same clock tick and of the same size would not show in its
// identity; when its bytes are still the ones read, the lines read from
// them serve. Like the program, it runs on one thread (the copies of a
// store share it), so it takes no lock; its thread check says so when that
// is broken.
class KeyFileCache {
public:
    // Where the store says why it leaves a file alone. Unset, the note goes
    // to standard error.
    using Reporter = std::function<void(const QString &note)>;
    void SetReporter(Reporter reporter);
    void Report(const QString &note);

    // The key file's text for reading values; nothing when it is missing,
    // unreadable or refused.
    std::shared_ptr<const KeyFileText> TextFor(const QString &root, const QString &path);
    // Notes a refused state of a key file; reports it when it is new.
    void Refused(const QString &path, const store::Loaded &l);
    // After a save: the next read reads the file again.
    void Forget(const QString &path);
    // A deliberate hand-over to another thread (see ThreadCheck::Detach).
    void HandOver() { thread_.Detach(); }

private:
    struct Entry {
        store::Identity id;
        bool refused = false;
        bool trusted = false;
        std::shared_ptr<const KeyFileText> text;
        QByteArray raw;
    };
    void storeEntry(const QString &path, Entry entry);

    ThreadCheck thread_;
    QHash<QString, Entry> entries_;
    Reporter reporter_;
};

} // namespace brv
