#pragma once
// The input and reject filters of a Dirsifter. Items are plain substrings
// tested without regard to letter case, not wildcards: "*.txt" accepts
// "a.txt", "B.TXT" and also "a.txt.bak".
#include <QString>
#include <QStringList>

namespace brv {

// True for the two keys that mean "every file".
bool IsEveryFileFilter(const QString &key);

// The list a key makes: "*" and "*.*" stay as they are; otherwise every "*"
// is dropped. Split at ";" with empty items kept; a text without ";" gives
// the text and one empty item. Items are not trimmed.
QStringList BuildFilterList(const QString &key);

class FileFilter {
public:
    enum class Verdict { Queue, Reject, Ignore };

    FileFilter() = default;
    FileFilter(const QString &inputFilter, const QString &rejectFilter);

    // What happens to a file of this name (name with extension).
    Verdict Classify(const QString &fileName) const;
    bool Accepted(const QString &fileName) const;
    bool Rejected(const QString &fileName) const;

    const QStringList &InputFilterList() const { return inputList_; }
    const QStringList &RejectFilterList() const { return rejectList_; }

private:
    static bool anyOccurs(const QStringList &items, const QString &name);

    QStringList inputList_, rejectList_;
    // The non-empty items; empty items never match anything.
    QStringList inputItems_, rejectItems_;
    bool inputAll_ = false;
    bool rejectAll_ = false;
};

} // namespace brv
