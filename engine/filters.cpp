/*
 * Decides from a file's name alone whether it is queued, rejected or ignored. The constructor
 * splits both keys once and notes which of them mean every file; Classify then works from those
 * stored results.
 */
#include "engine/filters.h"

namespace brv {

bool IsEveryFileFilter(const QString &key) {
    return key == QLatin1String("*") || key == QLatin1String("*.*");
}

QStringList BuildFilterList(const QString &key) {
    QString text = key;
    // "*.txt;*.csv" becomes the items ".txt" and ".csv". "*.*;a" is not one of the two special
    // keys, so it becomes "." and "a", and the "." matches every name with a dot.
    if (!IsEveryFileFilter(key)) text.remove(QLatin1Char('*'));
    if (text.contains(QLatin1Char(';'))) return text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    return QStringList{text, QString()};
}

FileFilter::FileFilter(const QString &inputFilter, const QString &rejectFilter)
    : inputList_(BuildFilterList(inputFilter)),
      rejectList_(BuildFilterList(rejectFilter)),
      inputAll_(IsEveryFileFilter(inputFilter)),
      rejectAll_(IsEveryFileFilter(rejectFilter)) {
    // contains() is true for an empty string, so an empty item kept here would match every name.
    for (const QString &i : inputList_)
        if (!i.isEmpty()) inputItems_.append(i);
    for (const QString &i : rejectList_)
        if (!i.isEmpty()) rejectItems_.append(i);
}

bool FileFilter::anyOccurs(const QStringList &items, const QString &name) {
    for (const QString &item : items)
        if (name.contains(item, Qt::CaseInsensitive)) return true;
    return false;
}

bool FileFilter::Accepted(const QString &fileName) const {
    return inputAll_ || anyOccurs(inputItems_, fileName);
}

// Input "*.txt" with reject "*" rejects b.doc but not a.txt.
bool FileFilter::Rejected(const QString &fileName) const {
    // A reject filter of "every file" means "everything the input filter
    // does not take" — or everything, when the input filter takes all.
    if (rejectAll_) return inputAll_ || !Accepted(fileName);
    return anyOccurs(rejectItems_, fileName);
}

FileFilter::Verdict FileFilter::Classify(const QString &fileName) const {
    // Asked first, so a name that both filters match is rejected.
    if (Rejected(fileName)) return Verdict::Reject;
    return Accepted(fileName) ? Verdict::Queue : Verdict::Ignore;
}

} // namespace brv
